// libTally: the cost of one event call with the worker running and the queue growing, of
// serialising a batch of 25 events, and of TallyClose while the collector stalls a post.

#include <benchmark/benchmark.h>

#include <httplib.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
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

}  // namespace

BENCHMARK_MAIN();
