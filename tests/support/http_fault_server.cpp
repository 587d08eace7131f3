/*
 * Shapes each answer by the options in force, so that a test can see how a client copes with
 * broken ranges, stalls and cut connections. handle() decides the whole answer under the mutex,
 * logs it and puts what the body will do into a Plan, which stream() attaches to the response as a
 * content provider. httplib pulls the body after handle() has returned, and Shared::send() hands
 * out one piece per call. The providers hold Shared by shared pointer, since connection threads
 * and the test both use its options, counters and log.
 */
#include "tests/support/http_fault_server.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace hoist::test {

namespace {

constexpr size_t PIECE = 16384;              // bytes per write when not dripping
constexpr uint64_t EXTRA_BYTES = 4096;       // what RangeMode::Extra sends beyond the range
constexpr uint64_t LONG_END_BYTES = 100;     // how far RangeMode::LongEnd runs past the range
constexpr uint64_t TRICKLE_BYTES = 100;      // how much of the range RangeMode::Trickle answers
constexpr uint64_t OTHER_TOTAL_BYTES = 500;  // how much longer RangeMode::OtherTotal's total is
constexpr auto NAP = std::chrono::milliseconds(5);

struct Plan {  // what one answer does, fixed when its request arrives
    // Held by the plan itself, so a set_content() during the answer leaves the bytes being sent
    // unchanged.
    std::shared_ptr<const std::string> content;
    uint64_t first = 0;
    uint64_t count = 0;  // body bytes to send
    // UINT64_MAX means no stall, as it means no drop in drop_after.
    uint64_t stall_after = UINT64_MAX;
    std::chrono::milliseconds stall_for{0};
    uint64_t drop_after = UINT64_MAX;
    size_t piece = PIECE;
    std::chrono::milliseconds pause{0};
    size_t log_index = 0;
};

// Clips the end to the content: with size 1000, bytes=900-1999 gives 900 to 999. An open range
// such as bytes=500- fills only one of the two numbers and fails, as do a backward range and a
// start at or past size.
bool parse_range(const std::string &header, uint64_t size, uint64_t *first, uint64_t *last) {
    unsigned long long a = 0, b = 0;
    if (sscanf(header.c_str(), "bytes=%llu-%llu", &a, &b) != 2 || a > b || a >= size) {
        return false;
    }
    *first = a;
    *last = std::min<uint64_t>(b, size - 1);
    return true;
}

}  // namespace

// The mutex guards every field but stopping, which is atomic so that wait() can poll it without
// the lock.
struct HttpFaultServer::Shared {
    mutable std::mutex mutex;
    FaultOptions options;
    std::shared_ptr<const std::string> content;
    std::vector<ServedRequest> log;
    int ranged_answers = 0;
    int failing_gets_done = 0;
    int busy_answers = 0;
    std::atomic<bool> stopping{false};

    // n is negative when a failed write is taken back. The cast wraps modulo 2^64, so adding it
    // subtracts.
    void add_bytes(size_t index, int64_t n) {
        std::lock_guard<std::mutex> guard(mutex);
        log[index].body_bytes += static_cast<uint64_t>(n);
    }

    // Sleeps for d in small naps, ending early when the server stops or the peer is gone.
    bool wait(std::chrono::milliseconds d, httplib::DataSink &sink) const {
        auto until = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < until) {
            if (stopping || !sink.is_writable()) {
                return false;
            }
            // The nap is cut to the time left: a wait of 12 ms sleeps about 5, 5 and 2 ms.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                NAP, until - std::chrono::steady_clock::now()));
        }
        return true;
    }

    // Sends up to len bytes of the body from offset sent; the bytes sent, or -1 to end the
    // connection.
    int64_t send(Plan &plan, uint64_t sent, uint64_t len, httplib::DataSink &sink) {
        // Checked before the stall, so a plan with equal offsets drops without stalling. It also
        // keeps drop_after - sent above zero below.
        if (sent >= plan.drop_after) {
            return -1;
        }
        // The equality is met because the cut below ends a piece exactly at stall_after. With
        // stall_after 20000 and pieces of 16384, the writes are 16384 and 3616 bytes, then the
        // stall runs once.
        if (sent == plan.stall_after && plan.stall_for.count() > 0 && !wait(plan.stall_for, sink)) {
            return -1;
        }
        len = std::min<uint64_t>({len, plan.piece, plan.drop_after - sent});
        if (sent < plan.stall_after) {
            len = std::min<uint64_t>(len, plan.stall_after - sent);
        }
        const std::string &data = *plan.content;
        std::string extra;
        const char *bytes = nullptr;
        uint64_t at = plan.first + sent;
        // A piece never mixes content and filler: with 1000 bytes of content, one starting at 900
        // is cut to 100, and the next starts at 1000 with filler.
        if (at < data.size()) {
            len = std::min<uint64_t>(len, data.size() - at);
            bytes = data.data() + at;
        } else {
            extra.assign(len, 'X');  // beyond the content: the bytes RangeMode::Extra adds
            bytes = extra.data();
        }
        // Counted before the write: once the bytes are out, the client may finish and the
        // test read the count before this thread runs again.
        add_bytes(plan.log_index, static_cast<int64_t>(len));
        if (!sink.write(bytes, len)) {
            add_bytes(plan.log_index, -static_cast<int64_t>(len));
            return -1;
        }
        if (plan.pause.count() > 0 && !wait(plan.pause, sink)) {
            return -1;
        }
        return static_cast<int64_t>(len);
    }
};

HttpFaultServer::HttpFaultServer(std::string content) : shared_(std::make_shared<Shared>()) {
    shared_->content = std::make_shared<const std::string>(std::move(content));
    server_.server().Get(R"(/.*)", [this](const httplib::Request &req, httplib::Response &res) {
        handle(req, res);
    });
    server_.start();
}

HttpFaultServer::~HttpFaultServer() {
    // Set before stop(), which joins the server thread: an answer in a long stall sees the flag at
    // its next nap and gives up, instead of holding up the join.
    shared_->stopping = true;
    server_.stop();
}

// Restarts the counters too, so the options' answer numbers count from this call. The log is kept.
void HttpFaultServer::set_options(const FaultOptions &options) {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->options = options;
    shared_->ranged_answers = 0;
    shared_->failing_gets_done = 0;
    shared_->busy_answers = 0;
}

void HttpFaultServer::set_content(std::string content) {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->content = std::make_shared<const std::string>(std::move(content));
}

std::vector<ServedRequest> HttpFaultServer::requests() const {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    return shared_->log;
}

uint64_t HttpFaultServer::body_bytes() const {
    uint64_t sum = 0;
    for (const ServedRequest &r : requests()) {
        sum += r.body_bytes;
    }
    return sum;
}

// Goes by the header as logged, so a whole 200 body or an error page sent to a ranged request
// counts too.
uint64_t HttpFaultServer::ranged_body_bytes() const {
    uint64_t sum = 0;
    for (const ServedRequest &r : requests()) {
        sum += r.range.empty() || r.probe ? 0 : r.body_bytes;
    }
    return sum;
}

size_t HttpFaultServer::ranged_request_count() const {
    auto log = requests();
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const ServedRequest &r) {
        return !r.range.empty() && !r.probe;
    }));
}

void HttpFaultServer::clear_log() {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    shared_->log.clear();
}

namespace {

// The hop number of a path "/hop/N/rest", or 0 with the whole path as rest.
int hop_of(const std::string &path, std::string *rest) {
    int hop = 0;
    int used = 0;
    // %n is not counted in the result of sscanf, hence the 1. For /hop/2/file.bin, used is 6 and
    // rest is /file.bin.
    if (sscanf(path.c_str(), "/hop/%d%n", &hop, &used) == 1 && used > 0) {
        *rest = path.substr(static_cast<size_t>(used));
        return hop;
    }
    *rest = path;
    return 0;
}

void stream(std::shared_ptr<HttpFaultServer::Shared> shared, Plan plan, httplib::Response &res,
            bool chunked);

}  // namespace

void HttpFaultServer::handle(const httplib::Request &req, httplib::Response &res) {
    // This server shapes every range itself; httplib would otherwise cut the body to the range
    // asked for. The request object is httplib's own, not a constant.
    const_cast<httplib::Request &>(req).ranges.clear();
    std::unique_lock<std::mutex> lock(shared_->mutex);
    const FaultOptions o = shared_->options;
    Plan plan;
    plan.content = shared_->content;
    // Taken before the push_back below under the same lock, so it is the index of this request's
    // own entry.
    plan.log_index = shared_->log.size();
    std::string range = req.get_header_value("Range");
    std::string if_range = req.get_header_value("If-Range");
    const bool probe = range == PROBE_RANGE && !o.probe_faults;
    shared_->log.push_back(ServedRequest{req.method, req.path, range, if_range, probe, 0, 0});
    std::string rest;
    int hop = hop_of(req.path, &rest);
    // Touches the log, so it must be called before the lock is released.
    auto answer = [&](int status) { shared_->log[plan.log_index].status = res.status = status; };
    // With redirects 2, /file.bin leads to /hop/1/file.bin and that to /hop/2/file.bin, which is
    // answered. Hops return before the counters below, so they use up no faults.
    if (hop < o.redirects) {
        answer(302);
        bool last_hop = hop + 1 == o.redirects && !o.redirect_location.empty();
        res.set_header("Location",
                       last_hop ? o.redirect_location : "/hop/" + std::to_string(hop + 1) + rest);
        return;
    }
    if (!o.etag.empty()) {
        res.set_header("ETag", o.etag);
    }
    if (!o.disposition.empty()) {
        res.set_header("Content-Disposition", o.disposition);
    }
    if (!o.last_modified.empty()) {
        res.set_header("Last-Modified", o.last_modified);
    }
    uint64_t size = plan.content->size();
    // With 1000 bytes of content and shrink_to 400, bytes=300-599 is answered as 300 to 399 of
    // 400, and bytes=500-599 gets 416.
    if (!range.empty() && !probe && o.shrink_to > 0) {
        size = std::min(size, o.shrink_to);
    }
    if (o.status != 200) {
        answer(o.status);
        plan.count = o.error_body;
        plan.content = std::make_shared<const std::string>(std::string(o.error_body, 'E'));
        lock.unlock();
        stream(shared_, plan, res, false);
        return;
    }
    uint64_t first = 0, last = 0;
    // A server that names no length names none for the probe's range either.
    bool ranged = !range.empty() && parse_range(range, size, &first, &last) &&
                  !(probe && (o.no_length || o.zero_length));
    if (ranged && !if_range.empty() && if_range != o.etag && if_range != o.last_modified) {
        ranged = false;  // the file changed: the whole new content
        range.clear();
    }
    // The increment comes last, so plain requests and the probe use up no busy answer. Busy
    // answers return before ranged_answers moves, so the fault numbering starts after them.
    if (ranged && !probe && shared_->busy_answers++ < o.busy_times) {
        answer(503);
        if (!o.retry_after.empty()) {
            res.set_header("Retry-After", o.retry_after);
        }
        plan.count = 0;
        lock.unlock();
        stream(shared_, plan, res, false);
        return;
    }
    unsigned long long asked = 0;
    // Separates a start past the end from a range refused for its form. On 1000 bytes, bytes=5000-
    // gets 416, while bytes=500- falls through to the whole body.
    if (!range.empty() && !ranged && sscanf(range.c_str(), "bytes=%llu-", &asked) == 1 &&
        asked >= size) {
        answer(416);
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        lock.unlock();
        stream(shared_, plan, res, false);  // plan.count 0: an empty body
        return;
    }
    // The probe counts as a whole-body GET here. The method is tested before the increment, so a
    // HEAD uses up no failure.
    if ((!ranged || probe) && req.method == "GET" &&
        shared_->failing_gets_done++ < o.failing_gets) {
        answer(503);
        plan.count = o.error_body;
        plan.content = std::make_shared<const std::string>(std::string(o.error_body, 'E'));
        lock.unlock();
        stream(shared_, plan, res, false);
        return;
    }
    int nth = ranged && !probe ? shared_->ranged_answers++ : 0;
    RangeMode mode = o.ranges;
    // With faulty_from 2 and faulty_times 3, the answers with nth 2, 3 and 4 are faulty and the
    // others honoured.
    if (probe || nth < o.faulty_from ||
        (o.faulty_times >= 0 && nth >= o.faulty_from + o.faulty_times)) {
        mode = RangeMode::Honour;
    }
    if (!ranged || mode == RangeMode::Ignore) {
        answer(200);
        plan.count = o.zero_length ? 0 : size;
        bool chunked = o.no_length;
        if (ranged) {
            // A piece of 0 would make send() write nothing and never advance, hence the fallback.
            plan.piece = o.drip_piece > 0 ? o.drip_piece : PIECE;
            plan.pause = o.drip_pause;
        }
        lock.unlock();
        stream(shared_, plan, res, chunked);
        return;
    }
    answer(206);
    // Stalls and drops go by nth alone, whatever faulty_from says.
    if (!probe && (o.stall_times < 0 || nth < o.stall_times)) {
        plan.stall_after = o.stall_after;
        plan.stall_for = o.stall_for;
    }
    if (!probe && nth < o.drop_times) {
        plan.drop_after = o.drop_after;
    }
    if (!probe && o.drip_piece > 0) {
        plan.piece = o.drip_piece;
        plan.pause = o.drip_pause;
    }
    uint64_t shown = mode == RangeMode::WrongStart ? first + 1 : first;
    uint64_t shown_last = mode == RangeMode::LongEnd ? last + LONG_END_BYTES : last;
    if (mode == RangeMode::Trickle) {
        shown_last = std::min(last, first + TRICKLE_BYTES - 1);
    }
    uint64_t shown_total = mode == RangeMode::OtherTotal ? size + OTHER_TOTAL_BYTES : size;
    // The body starts where the label does. For bytes=100-299 of 1000, WrongStart sends 199 bytes
    // labelled 101-299, LongEnd 300 labelled 100-399, Trickle 100 labelled 100-199, and Extra 4296
    // still labelled 100-299.
    plan.first = shown;
    plan.count = shown_last - shown + 1 + (mode == RangeMode::Extra ? EXTRA_BYTES : 0);
    if (mode == RangeMode::Empty) {
        plan.count = 0;
    }
    res.set_header("Content-Range", "bytes " + std::to_string(shown) + "-" +
                                        std::to_string(shown_last) + "/" +
                                        std::to_string(shown_total));
    lock.unlock();
    stream(shared_, plan, res, false);
}

namespace {

void stream(std::shared_ptr<HttpFaultServer::Shared> shared, Plan plan, httplib::Response &res,
            bool chunked) {
    // An empty body never reaches send(), so no stall or drop applies to it.
    if (plan.count == 0 && !chunked) {
        res.set_content("", "application/octet-stream");
        return;
    }
    if (chunked) {
        auto sent = std::make_shared<uint64_t>(0);
        res.set_chunked_content_provider(
            "application/octet-stream",
            [shared, plan, sent](size_t, httplib::DataSink &sink) mutable {
                if (*sent >= plan.count) {
                    sink.done();
                    return true;
                }
                int64_t n = shared->send(plan, *sent, plan.count - *sent, sink);
                *sent += n > 0 ? static_cast<uint64_t>(n) : 0;
                return n >= 0;
            });
        return;
    }
    // httplib calls this again with the next offset until count bytes are out. Returning false
    // ends the connection, leaving the client short of the announced Content-Length.
    res.set_content_provider(
        plan.count, "application/octet-stream",
        [shared, plan](size_t offset, size_t length, httplib::DataSink &sink) mutable {
            return shared->send(plan, offset, length, sink) >= 0;
        });
}

}  // namespace

}  // namespace hoist::test
