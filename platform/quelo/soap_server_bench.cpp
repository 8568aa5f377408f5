// SOAP calls over kept-alive HTTP connections against a native object: calls a second with 1 and with 8
// clients, and the heap after 100,000 calls against the heap after the first 10,000.

#include <chrono>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "testing_server.h"

namespace {

void Call(const Lindrel::Ref<Kiv::SessionManager>& manager) {
  Lindrel::Ref<Kiv::UserSession> session;
  manager->Login("root", "secret", std::nullopt, session);
  benchmark::DoNotOptimize(session.Get());
}

Quelo::Testing::SoapServer& Server() {
  static auto* const server = new Quelo::Testing::SoapServer();
  return *server;
}

// Each benchmark thread is one client with a connection of its own.
void Calls(benchmark::State& state) {
  const auto manager = Server().Connect();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Call(manager);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0 && elapsed.count() > 0) {
    Bench::Report(state.threads() == 1 ? "SOAP calls a second over kept-alive HTTP, 1 client"
                                       : "SOAP calls a second over kept-alive HTTP, 8 clients",
                  static_cast<double>(state.iterations() * state.threads()) / elapsed.count(), "calls/s");
  }
}

void MemoryOverCalls(benchmark::State& state) {
  constexpr int kWarmUp = 10'000;
  constexpr int kCalls = 100'000;
  for (auto _ : state) {
    const auto manager = Server().Connect();
    for (int i = 0; i < kWarmUp; ++i) {
      Call(manager);
    }
    const double before = static_cast<double>(Bench::HeapInUse());
    for (int i = kWarmUp; i < kCalls; ++i) {
      Call(manager);
    }
    const double after = static_cast<double>(Bench::HeapInUse());
    Bench::Report("Heap growth from 10,000 to 100,000 SOAP calls", (after - before) / 1024.0, "KiB", 256.0);
  }
}

BENCHMARK(Calls)->Threads(1)->UseRealTime();
BENCHMARK(Calls)->Threads(8)->UseRealTime();
BENCHMARK(MemoryOverCalls)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

}  // namespace
