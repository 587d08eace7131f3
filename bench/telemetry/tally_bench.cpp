// libTally: the cost of one event call with the worker running and the queue growing, of
// serialising a batch of 25 events (bytes per event on the wire), of TallyClose while the
// collector stalls a post or the resolver never answers, and the peak memory of a million
// events with the collector down. bench/telemetry/run.sh runs it in a network namespace whose
// resolver never answers, which the stalled-resolver case needs.

#include <benchmark/benchmark.h>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "telemetry/event_json.h"
#include "telemetry/include/tally.h"

namespace {

const char kMeasurement[] = "G-BENCHMARK0##benchSecretbenchSecret00";
const char kGuid[] = "{0a1b2c3d-0000-4000-8000-00000000beef}";

// A collector on 127.0.0.1 that answers 204, or holds every request until released.
class BenchCollector {
  public:
    explicit BenchCollector(bool stall) : stall_(stall) {
        // Every aborted post leaves a handler stalled until the end: room for all of them.
        server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
        server_.Post("/mp/collect", [this](const httplib::Request &, httplib::Response &res) {
            std::unique_lock<std::mutex> guard(lock_);
            ++received_;
            changed_.notify_all();
            if (stall_) {
                changed_.wait(guard, [this] { return released_; });
            }
            res.status = 204;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        std::string endpoint = "http://127.0.0.1:" + std::to_string(port_) + "/mp/collect";
        ::setenv("TALLY_ENDPOINT", endpoint.c_str(), 1);
    }
    ~BenchCollector() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            released_ = true;
        }
        changed_.notify_all();
        server_.stop();
        thread_.join();
    }
    void waitForRequests(int count) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return received_ >= count; });
    }

  private:
    httplib::Server server_;
    bool stall_;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    int received_ = 0;
    bool released_ = false;
};

// The process's peak resident set (VmHWM) in MiB.
double peakRssMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

void useTemporaryDataHome() {
    static std::string dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tally-bench-XXXXXX").string();
        return std::string(::mkdtemp(pattern.data()) ? pattern : "/tmp");
    }();
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
}

// One TallyCoreEventEx with two extra pairs; the worker drains 25 a second, so the queue
// grows by nearly every call. Run with growing iteration counts: a constant time per call
// shows that it does not depend on the queue's length.
void BM_CoreEventExQueueGrowing(benchmark::State &state) {
    useTemporaryDataHome();
    BenchCollector collector(false);
    if (TallyInitialize(kMeasurement, "BENCH", kGuid) != 0) {
        state.SkipWithError("TallyInitialize failed");
        return;
    }
    const char *params[] = {"step", "download", "edition", "official"};
    for (auto _ : state) {
        TallyCoreEventEx("downloadbehavior", "downloadsuccessed", "official_12", 0, params, 2);
    }
    state.counters["queued"] = static_cast<double>(state.iterations());
    TallyClose();
}
BENCHMARK(BM_CoreEventExQueueGrowing)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreEventExQueueGrowing)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreEventExQueueGrowing)->Iterations(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreEventExQueueGrowing)->Iterations(300000)->Unit(benchmark::kMicrosecond);

void BM_SerialiseBatchOf25(benchmark::State &state) {
    Json::Value appInfo = tally::makeAppInfo("Hoist Demo", "HOISTPRO", "2.0.1");
    Json::Value events(Json::arrayValue);
    for (int i = 0; i < 25; ++i) {
        std::string label = "official_" + std::to_string(i);
        events.append(tally::makeEvent(
            appInfo, {"downloadbehavior", "downloadsuccessed", label.c_str(), i, nullptr, 0},
            1766000000));
    }
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Json::Value batch = events;  // the worker moves its batch in; so does this loop
        state.ResumeTiming();
        std::string body =
            tally::writeBatch("5f3c9a1e-7b2d-4c8e-9f10-1234567890ab", "", std::move(batch));
        bytes = body.size();
        benchmark::DoNotOptimize(body);
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
    state.counters["bytes_per_event"] = static_cast<double>(bytes) / 25.0;
}
BENCHMARK(BM_SerialiseBatchOf25)->Unit(benchmark::kMicrosecond);

// TallyClose while the worker's post hangs at the collector.
void BM_CloseWithStalledCollector(benchmark::State &state) {
    useTemporaryDataHome();
    BenchCollector collector(true);
    int posted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TallyInitialize(kMeasurement, "BENCH", kGuid);
        TallyCoreEvent("downloadbehavior", "stalled", "", 0);
        collector.waitForRequests(++posted);
        state.ResumeTiming();
        TallyClose();
    }
}
BENCHMARK(BM_CloseWithStalledCollector)->Iterations(20)->Unit(benchmark::kMillisecond);

// A million events while nothing listens at the endpoint: every post is refused at connect and
// kept for its retries, the queue stays at its bound and drops the oldest. The peak resident
// set must stay bounded (64 MiB over what the process held before), or the run fails.
void BM_MillionEventsCollectorDown(benchmark::State &state) {
    useTemporaryDataHome();
    ::setenv("TALLY_ENDPOINT", "http://127.0.0.1:1/mp/collect", 1);
    ::setenv("TALLY_LOG", "off", 1);
    const double before = peakRssMiB();
    if (TallyInitialize(kMeasurement, "BENCH", kGuid) != 0) {
        state.SkipWithError("TallyInitialize failed");
        return;
    }
    const char *params[] = {"step", "download", "edition", "official"};
    const unsigned long long droppedBefore = TallyDroppedEvents();
    for (auto _ : state) {
        for (int i = 0; i < 1000000; ++i) {
            TallyCoreEventEx("downloadbehavior", "downloadsuccessed", "official_12", 0, params, 2);
        }
    }
    const double peak = peakRssMiB();
    state.counters["rss_before_MiB"] = before;
    state.counters["peak_rss_MiB"] = peak;
    state.counters["dropped"] = static_cast<double>(TallyDroppedEvents() - droppedBefore);
    TallyClose();
    ::unsetenv("TALLY_LOG");
    if (peak - before > 64.0) {
        state.SkipWithError("peak resident set grew by more than 64 MiB");
    }
}
BENCHMARK(BM_MillionEventsCollectorDown)->Iterations(1)->Unit(benchmark::kMillisecond);

// TallyClose while the worker's post waits for a resolver that never answers. Needs a network
// namespace (bench/telemetry/run.sh) in which this process may answer for 127.0.0.1:53.
void BM_CloseWithStalledResolver(benchmark::State &state) {
    int resolver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (resolver < 0 || ::bind(resolver, reinterpret_cast<sockaddr *>(&address), sizeof address)) {
        state.SkipWithError("cannot answer for 127.0.0.1:53: run in bench/telemetry/run.sh");
        return;
    }
    useTemporaryDataHome();
    ::setenv("TALLY_ENDPOINT", "http://collector.hoist.test/mp/collect", 1);
    ::setenv("TALLY_LOG", "off", 1);
    for (auto _ : state) {
        state.PauseTiming();
        TallyInitialize(kMeasurement, "BENCH", kGuid);
        TallyCoreEvent("downloadbehavior", "unresolved", "", 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // inside the resolver
        state.ResumeTiming();
        TallyClose();
    }
    ::unsetenv("TALLY_LOG");
    ::close(resolver);
}
BENCHMARK(BM_CloseWithStalledResolver)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
