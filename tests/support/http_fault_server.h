#pragma once
// A misbehaving HTTP server on 127.0.0.1 for the download engine's tests: it serves one content
// under any path and can be told to ignore ranges, answer another range, send more than asked
// for, answer an empty or a mislabelled range, redirect, name the file, leave out or zero the
// length, answer 404, stall, drip, drop the connection, or change or shrink the content. Every
// request is logged with the body bytes it got.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/local_http_server.h"

namespace hoist::test {

enum class RangeMode {
    Honour,      // 206 with the bytes asked for
    Ignore,      // 200 with the whole body
    WrongStart,  // 206 whose Content-Range starts one byte after the offset asked for
    Extra,       // 206 with the range asked for followed by 4096 bytes more
    Empty,       // 206 naming the range asked for, with Content-Length: 0 and no body
    OtherTotal,  // 206 with the bytes asked for whose Content-Range names a total 500 bytes longer
    LongEnd,     // 206 whose Content-Range (and body) runs 100 bytes past the end asked for
    Trickle,     // 206 with only the first 100 bytes of the range asked for, properly labelled
};

struct FaultOptions {
    RangeMode ranges = RangeMode::Honour;
    int faulty_from = 0;    // ranged answers before this one are honoured whatever ranges says
    int faulty_times = -1;  // and so are those from faulty_from + faulty_times on (-1: none)
    int failing_gets = 0;   // the first whole-body GET answers are 503 (HEAD is still answered)
    int redirects = 0;      // 302 hops in front of every answer
    std::string redirect_location;  // when not empty, where the last hop points instead
    // The first busy_times ranged answers are 503 with this Retry-After (none when empty).
    int busy_times = 0;
    std::string retry_after;
    // Validators of 200 and 206 answers (none when empty). A ranged request whose If-Range
    // names another validator gets the whole content with 200, as a server answers when the
    // file changed.
    std::string etag;
    std::string last_modified;
    // The engine's probe asks for the first 16 KiB (PROBE_RANGE). Its request is answered
    // honestly and left out of the counts and sums above and below, so that the switches
    // shape the workers' answers, unless this is set.
    bool probe_faults = false;
    std::string disposition;     // Content-Disposition value of whole answers; none when empty
    bool no_length = false;      // whole answers without Content-Length (chunked)
    bool zero_length = false;    // whole answers with Content-Length: 0 and no body
    uint64_t shrink_to = 0;      // when not 0, ranged requests see the content cut to this size:
                                 // a range from beyond it gets 416, as a real server answers
    int status = 200;            // another status answers every request with an error page
    uint64_t error_body = 4096;  // bytes of that error page
    // Ranged answers: the first stall_times (-1: all) stop for stall_for after stall_after bytes;
    // the first drop_times close the connection after drop_after bytes.
    int stall_times = 0;
    uint64_t stall_after = 0;
    std::chrono::milliseconds stall_for{0};
    int drop_times = 0;
    uint64_t drop_after = 0;
    size_t drip_piece = 0;  // ranged answers sent in pieces of this size, with drip_pause between
    std::chrono::milliseconds drip_pause{0};
};

struct ServedRequest {
    std::string method;
    std::string path;
    std::string range;     // the Range header, empty when none
    std::string if_range;  // the If-Range header, empty when none
    bool probe = false;    // the engine's probe (see FaultOptions::probe_faults)
    int status = 0;
    uint64_t body_bytes = 0;  // body bytes handed to the connection
};

inline constexpr char PROBE_RANGE[] = "bytes=0-16383";

class HttpFaultServer {
  public:
    explicit HttpFaultServer(std::string content);
    ~HttpFaultServer();
    HttpFaultServer(const HttpFaultServer &) = delete;
    HttpFaultServer &operator=(const HttpFaultServer &) = delete;

    // The switches for the requests that follow.
    void set_options(const FaultOptions &options);
    // Content of the requests that follow (the file changed on the server).
    void set_content(std::string content);

    std::string url(const std::string &path = "/file.bin") const { return server_.url(path); }

    std::vector<ServedRequest> requests() const;
    uint64_t body_bytes() const;  // over every request so far
    // Over the requests that carried a Range header, the probe's left out.
    uint64_t ranged_body_bytes() const;
    size_t ranged_request_count() const;
    void clear_log();

    struct Shared;  // state the connection threads share; defined in the .cpp

  private:
    void handle(const httplib::Request &req, httplib::Response &res);
    std::shared_ptr<Shared> shared_;
    LocalHttpServer server_;
};

}  // namespace hoist::test
