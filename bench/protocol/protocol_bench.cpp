// Reading and writing throughput of the protocol's JSON layer beside nlohmann-json on the same
// payloads, in one run:
// - a Chats answer (200 chat rows) and a ChatOpened answer (100 messages with reactions and
//   attachments): our strict reader vs nlohmann::json::parse (DOM) and vs nlohmann's bare SAX
//   tokenizer with a handler that does nothing (the floor any SAX-based reader stands on);
// - an UploadMedia request with a 4 MiB body: our one-pass writer vs nlohmann's dump of the same
//   document already built as a tree.
// Each runs five times, interleaved at random with the others, and prints mean, median and
// spread: the machine is shared, so the median is the figure to compare.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "korvenna/protocol/request.hpp"
#include "korvenna/protocol/response.hpp"
#include "korvenna/protocol/schemas.hpp"

namespace {

using namespace korvenna::protocol;

std::string write_answer(const ServerResponse& answer) {
  std::string out;
  JsonWriter w(out);
  json::write_json(w, answer);
  return out;
}

const std::string& chats_payload() {
  static const std::string text = [] {
    ResponseBody::Chats chats;
    for (int i = 0; i < 200; ++i) {
      ChatSummary c;
      c.container_tenant_id = 100000 + i;
      c.title = i % 3 == 0 ? "Проектная группа №" + std::to_string(i) : "Alice Johnson " + std::to_string(i);
      c.snippet = "Давайте созвонимся завтра в 10:00, обсудим \"план\" и сроки 😀";
      c.unread = i % 7;
      c.timestamp_ms = 1700000000000 + i * 61000;
      c.muted = i % 5 == 0;
      c.is_self = i == 0;
      c.type_code = i % 3 == 0 ? "group" : "direct";
      chats.chats.push_back(c);
    }
    return write_answer({42, chats});
  }();
  return text;
}

const std::string& open_chat_payload() {
  static const std::string text = [] {
    ResponseBody::ChatOpened opened;
    opened.container_tenant_id = 100007;
    for (int i = 0; i < 100; ++i) {
      MessageView m;
      m.message_id = 5000000 + i;
      m.seq = 900 + i;
      m.author_id = 10 + i % 4;
      m.author_name = i % 2 ? "Мария Петрова" : "Bob";
      m.text = "Сообщение номер " + std::to_string(i) +
               ": line one\nline two with a \"quote\" and a path C:\\temp, emoji 👍🏽";
      m.timestamp_ms = 1700000000000 + i * 1000;
      if (i % 4 == 0) {
        m.reply_to = m.message_id - 1;
        m.reply_preview = "предыдущее сообщение";
      }
      if (i % 3 == 0) m.reactions = {{"👍", 3, true}, {"❤️", 1, false}};
      if (i % 10 == 0) {
        AttachmentInfo a;
        a.attachment_id = 70000 + i;
        a.media_kind = i % 20 == 0 ? "voice" : "image";
        a.mini_ref = "media/mini/" + std::to_string(i);
        a.full_ref = "media/full/" + std::to_string(i);
        a.blurhash = "LKO2?U%2Tw=w]~RBVZRi};RPxuwH";
        a.width = 1280;
        a.height = 960;
        if (a.media_kind == "voice") {
          a.duration_ms = 12345;
          for (int k = 0; k < 64; ++k) a.waveform.push_back((k * 37) % 100);
        }
        a.size_bytes = 345678;
        a.filename = "IMG_" + std::to_string(i) + ".jpg";
        m.attachments.push_back(a);
      }
      opened.messages.push_back(m);
    }
    return write_answer({43, opened});
  }();
  return text;
}

const ClientRequest& upload_request() {
  static const ClientRequest request = [] {
    std::mt19937_64 rng(1);
    RequestBody::UploadMedia up;
    up.container_tenant_id = 100007;
    up.media_kind = "image";
    up.filename = "photo.jpg";
    up.bytes.resize(4 << 20);
    for (auto& b : up.bytes) b = static_cast<std::uint8_t>(rng());
    return ClientRequest{44, up};
  }();
  return request;
}

// Accepts every token and keeps nothing: what the tokenizer alone costs.
struct NullSax {
  using json = nlohmann::json;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// The number of records an answer carries, to check that the reader read all of it.
std::size_t records_in(const ServerResponse& answer) {
  if (const auto* c = std::get_if<ResponseBody::Chats>(&answer.body)) return c->chats.size();
  if (const auto* o = std::get_if<ResponseBody::ChatOpened>(&answer.body)) return o->messages.size();
  return 0;
}

void read_ours(benchmark::State& state, const std::string& text, std::size_t records) {
  auto once = deserialize_server_response(text);
  if (!once || records_in(*once) != records) {
    state.SkipWithError("the payload did not read back whole");
    return;
  }
  for (auto _ : state) {
    auto answer = deserialize_server_response(text);
    if (!answer) state.SkipWithError(answer.error().display().c_str());
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["payload_bytes"] = static_cast<double>(text.size());
}

void read_nlohmann_dom(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void read_nlohmann_sax(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    NullSax sax;
    bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &sax);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Chats_Read_Ours(benchmark::State& s) {
  read_ours(s, chats_payload(), 200);
}
void BM_Chats_Read_NlohmannDomParse(benchmark::State& s) {
  read_nlohmann_dom(s, chats_payload());
}
void BM_Chats_Read_NlohmannNullSax(benchmark::State& s) {
  read_nlohmann_sax(s, chats_payload());
}
void BM_OpenChat_Read_Ours(benchmark::State& s) {
  read_ours(s, open_chat_payload(), 100);
}
void BM_OpenChat_Read_NlohmannDomParse(benchmark::State& s) {
  read_nlohmann_dom(s, open_chat_payload());
}
void BM_OpenChat_Read_NlohmannNullSax(benchmark::State& s) {
  read_nlohmann_sax(s, open_chat_payload());
}

void BM_UploadMedia_Write_Ours(benchmark::State& state) {
  const ClientRequest& request = upload_request();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = serialize_client_request(request);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_UploadMedia_Write_NlohmannDump(benchmark::State& state) {
  const std::string ours = serialize_client_request(upload_request());
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(ours);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = doc.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  if (bytes != ours.size()) state.SkipWithError("the two writers disagree on the size");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_Chats_Read_Ours)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_Chats_Read_NlohmannDomParse)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_Chats_Read_NlohmannNullSax)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_OpenChat_Read_Ours)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_OpenChat_Read_NlohmannDomParse)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_OpenChat_Read_NlohmannNullSax)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_UploadMedia_Write_Ours)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_UploadMedia_Write_NlohmannDump)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

}  // namespace

// The repetitions of all benchmarks are interleaved at random, so a change of load on the shared
// machine falls on ours and the reference alike; flags given on the command line still win.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
