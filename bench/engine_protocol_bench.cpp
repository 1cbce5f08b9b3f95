// How fast the launcher turns engine output into page events, and messages into wire lines.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/engine_events.hpp"
#include "engine/engine_state.hpp"
#include "engine/line_framer.hpp"

namespace {

using nlohmann::json;

const std::string kStatusLine =
    R"({"evt":"status","loggedIn":true,"email":"jiwoo.han@example.com","name":"한지우",)"
    R"("orgId":"org-7f3a","orgName":"바르넬 연구소","orgLocale":"ko","root":"/Users/jiwoo/VARNEL"})";

std::string status_stream(int lines) {
  std::string stream;
  for (int i = 0; i < lines; ++i) stream += kStatusLine + "\n";
  return stream;
}

// Frames and interprets a stream of typical status lines, read in chunks of the given size.
void BM_OutputReader_StatusLines(benchmark::State& state) {
  const std::string stream = status_stream(1000);
  const auto chunk = static_cast<std::size_t>(state.range(0));
  std::size_t relayed = 0;
  for (auto _ : state) {
    varnel::LineFramer framer;
    auto on_line = [&](std::string_view line) {
      if (auto action = varnel::interpret_engine_line(line)) ++relayed;
    };
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      framer.feed(std::string_view(stream).substr(at, chunk), on_line);
    }
    framer.finish(on_line);
  }
  benchmark::DoNotOptimize(relayed);
  state.SetItemsProcessed(state.iterations() * 1000);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
  state.SetLabel("items = lines");
}
// 65536: whole pipe reads; 7: a line split across many small writes.
BENCHMARK(BM_OutputReader_StatusLines)->Arg(65536)->Arg(512)->Arg(7);

void BM_SendEngine_Serialise(benchmark::State& state) {
  for (auto _ : state) {
    json message{{"cmd", "session"},
                 {"jwt", std::string(600, 'j')},
                 {"email", "jiwoo.han@example.com"},
                 {"name", "한지우"}};
    benchmark::DoNotOptimize(varnel::engine_line(message));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("items = session messages");
}
BENCHMARK(BM_SendEngine_Serialise);

}  // namespace

BENCHMARK_MAIN();
