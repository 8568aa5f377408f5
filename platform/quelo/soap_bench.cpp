// Reading and writing a 10,000-element array in SOAP, against a bare expat parse of the same text.

#include <expat.h>

#include "bench/figures.h"
#include "kiv/base_types.h"
#include "lindrel/writer.h"
#include "quelo/soap.h"

namespace {

using Kiv::Encryption::KmipServerInfo;

// Times a bare expat parse, a read into objects and a write from objects over the same kind of
// SOAP text, then relates the timings to each other. The text comes from the serializer under test
// and is kept for each record count, so building it stays outside the timed loops.
std::string Document(int count) {
  Lindrel::Ref<Quelo::DataArray<KmipServerInfo>> servers(new Quelo::DataArray<KmipServerInfo>());
  for (int i = 0; i < count; ++i) {
    Lindrel::Ref<KmipServerInfo> server(new KmipServerInfo());
    server->name = "kms-" + std::to_string(i);
    // Splitting by 256 keeps both parts within 0 to 255: record 9999 gets 10.0.39.15.
    server->address = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    server->port = 5696;
    server->retryCount = 3;
    // The markup characters make the writer escape and the reader unescape in each record.
    server->protocol = "KMIP <1.1> & later";
    servers->Append(server);
  }
  return Quelo::SerializeObjectToSoap(servers, nullptr);
}

const std::string& DocumentOf(int count) {
  // Map entries do not move when others are added, so returned references stay valid.
  static std::map<int, std::string> documents;
  auto [found, added] = documents.try_emplace(count);
  if (added) {
    found->second = Document(count);
  }
  return found->second;
}

void Expat(benchmark::State& state) {
  const std::string& text = DocumentOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // An expat parser takes one document unless reset, so each turn pays for a new one.
    XML_Parser parser = XML_ParserCreate(nullptr);
    benchmark::DoNotOptimize(XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1));
    XML_ParserFree(parser);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Read(benchmark::State& state) {
  const std::string& text = DocumentOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Quelo::DeserializeObjectFromSoap(text));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Write(benchmark::State& state) {
  // The objects are read once before the loop, so that only writing is timed.
  Lindrel::Ref<Quelo::Any> servers =
      Quelo::DeserializeObjectFromSoap(DocumentOf(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    Lindrel::StringWriter writer;
    Quelo::SerializeObjectToSoap(servers, nullptr, writer);
    benchmark::DoNotOptimize(writer.GetText().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(Expat)->Arg(10000);
BENCHMARK(Read)->Arg(1000)->Arg(10000);
BENCHMARK(Write)->Arg(1000)->Arg(10000);

}  // namespace

namespace Bench {

// The quoted names join a benchmark's function and its Arg, so they must follow changes to the
// registrations above.
const Ratio kRead("SOAP read of 10,000 records over a bare expat parse", "Read/10000", "Expat/10000", 3);
const Ratio kWrite("SOAP write of 10,000 records over a bare expat parse", "Write/10000", "Expat/10000", 1);
// Comparing one benchmark at two sizes reveals a cost that grows faster than the record count.
const Ratio kReadLinear("SOAP read cost a record, 10,000 over 1,000", "Read/10000", "Read/1000", 1.5);
const Ratio kWriteLinear("SOAP write cost a record, 10,000 over 1,000", "Write/10000", "Write/1000", 1.5);

}  // namespace Bench
