// korvenna_peer: the test peer as a program. Prints the port it listens on alone on its first
// stdout line, then serves until SIGINT or SIGTERM (or the fault "stop"); with --control it takes
// commands on standard input meanwhile.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "korvenna/peer/keystore.hpp"
#include "korvenna/peer/messenger.hpp"
#include "korvenna/peer/peer.hpp"
#include "korvenna/peer/update_server.hpp"

namespace {

using namespace korvenna::peer;

// Printed by --help and after each usage error, which is why those errors can say "the names
// below". The fault names here are plain text, separate from the tables that parse them, so a new
// name has to be added in both places.
constexpr std::string_view kUsage =
    "usage: korvenna_peer [--port N] [--state-dir DIR] [--print-key] [--keep-state] [--control]\n"
    "                     [--fault-hello NAME] [--fault-after NAME] [--fault-after-frames N]\n"
    "  --port N               TCP port on 127.0.0.1 (0, the default, lets the system choose)\n"
    "  --state-dir DIR        where the long-term key lives (default $XDG_STATE_HOME/korvenna-peer)\n"
    "  --print-key            print the public key (128 hex digits) and exit\n"
    "  --keep-state           start from the messenger state saved in the state folder, if any, and\n"
    "                         save it there on SIGINT or SIGTERM\n"
    "  --control              read commands on standard input, each answered with one line \"ok\" or\n"
    "                         \"error: ...\" on standard output: fault-request NAME [KIND]\n"
    "  --fault-hello NAME     none, close-before-answer, wrong-frame-type, sealed-flag, short-151,\n"
    "                         bad-magic, bad-version, empty-signature, empty-signature-wrong-key,\n"
    "                         trailing-byte, short-signature-63, foreign-key-as-static,\n"
    "                         foreign-signature, ephemeral-off-curve\n"
    "  --fault-after NAME     none, unsealed-response, close, ping3, stop-reading, abrupt-close\n"
    "  --fault-after-frames N fire --fault-after once N client frames have arrived (default 0)\n"
    "messenger: [--chunk-bytes N] [--no-demo] [--demo-chats N] [--demo-messages N] [--demo-huge N]\n"
    "           [--answer-form NAME]\n"
    "           [--fault-request NAME] [--fault-on KIND] [--fault-range NAME] [--fault-range-chunk K]\n"
    "  --chunk-bytes N        chunk size offered for uploads (default 1048576)\n"
    "  --no-demo              start without the demo accounts and chats\n"
    "  --demo-chats N         N more groups of the demo accounts (0 to 100000, default 0)\n"
    "  --demo-messages N      one more group of anna and boris with N messages (0 to 100000, default 0)\n"
    "  --demo-huge N          one more group of anna and boris ending in a message of N characters\n"
    "                         (0 to 6000000, default 0)\n"
    "  --answer-form NAME     object, array, unknown-keys: how answers and pushes are written\n"
    "  --fault-request NAME   none, silence, wrong-kind, malformed-json, unknown-req-id, close, stop\n"
    "  --fault-on KIND        the request kind --fault-request hits (e.g. ListChats; default every kind)\n"
    "  --fault-range NAME     none, not-found, forbidden, range-err, checksum-err, internal, silence, close\n"
    "  --fault-range-chunk K  the range request of each upload --fault-range hits (default 1, the first)\n"
    "update files (ALPN http/1.1): [--update-dir DIR] [--http-fault NAME] [--http-drip-ms N]\n"
    "  --update-dir DIR       serve the files of DIR (a missing FILE.sig is FILE signed with the key)\n"
    "  --http-fault NAME      none, not-found, no-reason, lf-only, no-lf, short-length, no-close-notify,\n"
    "                         silence, drip\n"
    "  --http-drip-ms N       the gap between two bytes for --http-fault drip (default 20)\n";

// What --demo-chats and --demo-messages may ask for: far beyond any list a user scrolls, and
// still a few hundred megabytes at most.
constexpr std::uint32_t kMaxDemoBulk = 100'000;
// Characters of --demo-huge's message: two bytes each at most, so that the chat's opening still
// fits in one frame of 16 MiB.
constexpr std::uint32_t kMaxDemoHuge = 6'000'000;

// Writes to standard error, leaving standard output to the port line and command answers. The
// result is the exit status: 2 for a bad command line, against 1 for a failure while starting or
// saving.
int usage_error(const std::string& what) {
  std::string line = "korvenna_peer: " + what + "\n";
  (void)!::write(2, line.data(), line.size());
  (void)!::write(2, kUsage.data(), kUsage.size());
  return 2;
}

// Accepts only a text that is a number from end to end. "80x" fails because parsing stops before
// the end, and so do an empty text, a leading space or a plus sign. The type of out sets the
// range, so a value too large for it fails too. After a false result out may already hold the
// leading digits, as 80 in the example, so callers must give up on false.
template <typename T>
[[nodiscard]] bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// An empty variable counts as unset. With neither variable usable the folder is relative, so it
// then depends on where the program was started.
std::filesystem::path default_state_dir() {
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::filesystem::path(xdg) / "korvenna-peer";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".local" / "state" / "korvenna-peer";
  }
  return "korvenna-peer-state";
}

// One line of --control: the command's answer line.
std::string control_command(Messenger& messenger, std::string_view line) {
  // The words are views into line and stay valid only as long as it does; what is kept in the
  // faults is copied into strings.
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < line.size();) {
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    // Runs of spaces give no empty words: "fault-request  close" is still two words. At the last
    // word end is the line's size, so at becomes size + 1 and the loop ends.
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  if (!words.empty() && words[0] == "fault-request" && (words.size() == 2 || words.size() == 3)) {
    auto fault = request_fault_from_name(words[1]);
    if (!fault) return "error: unknown request fault " + std::string(words[1]);
    // Starts from the current faults so that the answer form and range faults set on the command
    // line survive. Only the request fault and its kind are replaced; leaving out KIND clears an
    // earlier one, which brings back the default of every kind.
    MessengerFaults faults = messenger.faults();
    faults.request = *fault;
    faults.on_kind = words.size() == 3 ? std::string(words[2]) : std::string();
    messenger.set_faults(std::move(faults));
    return "ok";
  }
  // An empty line ends up here as well, so each line read gets exactly one answer and a driver can
  // count them.
  return "error: unknown command: " + std::string(line);
}

// Reads --control's commands until standard input ends; the peer serves on after that.
void serve_control(std::shared_ptr<Messenger> messenger) {
  // Holding the messenger by shared_ptr keeps it alive for as long as this thread runs, whatever
  // main releases first.
  std::string line;
  while (std::getline(std::cin, line)) {
    // Lets a driver that ends its lines with CR LF be understood; otherwise the CR would stick to
    // the last word and the name would not match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // endl flushes, so a driver that waits for each answer before sending the next command does
    // not hang.
    std::cout << control_command(*messenger, line) << std::endl;
  }
}

}  // namespace

// Works in stages that depend on each other: parse the options, check their combinations, set up
// the cryptography, load the key, build the messenger, block the signals, start the peer, then
// wait for a signal and stop. Each failure returns at once, and the listening port is opened only
// after the earlier stages have succeeded.
int main(int argc, char** argv) {
  PeerConfig config;
  MessengerConfig messenger;
  std::filesystem::path state_dir = default_state_dir();
  bool print_key = false;
  bool keep_state = false;
  bool control = false;
  // Stays empty unless an update option is given, and that is what later decides whether an
  // UpdateServer is made. Creating it on first use lets --http-fault come before --update-dir.
  std::optional<UpdateServerConfig> updates;
  auto update_config = [&]() -> UpdateServerConfig& {
    if (!updates) updates.emplace();
    return *updates;
  };

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Steps i past the value, so the loop does not read it as an option. Gives null when the
    // option is the last argument. The next argument is taken whatever it looks like: in "--port
    // --control" the value is "--control", which then fails as a number.
    auto value = [&](std::string_view name) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      (void)!::write(1, kUsage.data(), kUsage.size());
      return 0;
    } else if (arg == "--print-key") {
      print_key = true;
    } else if (arg == "--keep-state") {
      keep_state = true;
    } else if (arg == "--control") {
      control = true;
    } else if (arg == "--port") {
      const char* v = value(arg);
      if (v == nullptr || !parse_number(v, config.port)) return usage_error("--port needs a number from 0 to 65535");
    } else if (arg == "--state-dir") {
      const char* v = value(arg);
      if (v == nullptr || *v == '\0') return usage_error("--state-dir needs a folder");
      state_dir = v;
    } else if (arg == "--fault-hello") {
      const char* v = value(arg);
      // A missing value is turned into the same empty result as an unknown name, so one check
      // covers both. The other named options follow this pattern.
      auto f = v ? hello_fault_from_name(v) : std::nullopt;
      if (!f) return usage_error("--fault-hello needs one of the names below");
      config.faults.hello = *f;
    } else if (arg == "--fault-after") {
      const char* v = value(arg);
      auto f = v ? session_fault_from_name(v) : std::nullopt;
      if (!f) return usage_error("--fault-after needs one of the names below");
      config.faults.after = *f;
    } else if (arg == "--fault-after-frames") {
      const char* v = value(arg);
      if (v == nullptr || !parse_number(v, config.faults.after_frames)) {
        return usage_error("--fault-after-frames needs a number");
      }
    } else if (arg == "--chunk-bytes") {
      const char* v = value(arg);
      if (v == nullptr || !parse_number(v, messenger.chunk_bytes)) return usage_error("--chunk-bytes needs a number");
    } else if (arg == "--no-demo") {
      messenger.demo = false;
    } else if (arg == "--demo-huge") {
      const char* v = value(arg);
      if (v == nullptr || !parse_number(v, messenger.demo_huge) || messenger.demo_huge > kMaxDemoHuge) {
        return usage_error("--demo-huge needs a number from 0 to " + std::to_string(kMaxDemoHuge));
      }
    } else if (arg == "--demo-chats" || arg == "--demo-messages") {
      const char* v = value(arg);
      // Both options share one limit and one check; the reference picks the field that is filled.
      std::uint32_t& n = arg == "--demo-chats" ? messenger.demo_chats : messenger.demo_messages;
      if (v == nullptr || !parse_number(v, n) || n > kMaxDemoBulk) {
        return usage_error(std::string(arg) + " needs a number from 0 to " + std::to_string(kMaxDemoBulk));
      }
    } else if (arg == "--answer-form") {
      const char* v = value(arg);
      auto f = v ? answer_form_from_name(v) : std::nullopt;
      if (!f) return usage_error("--answer-form needs object, array or unknown-keys");
      messenger.faults.form = *f;
    } else if (arg == "--fault-request") {
      const char* v = value(arg);
      auto f = v ? request_fault_from_name(v) : std::nullopt;
      if (!f) return usage_error("--fault-request needs one of the names below");
      messenger.faults.request = *f;
    } else if (arg == "--fault-on") {
      const char* v = value(arg);
      if (v == nullptr) return usage_error("--fault-on needs a request kind");
      // Stored without a check against known kinds, so a misspelt kind is not reported here.
      messenger.faults.on_kind = v;
    } else if (arg == "--fault-range") {
      const char* v = value(arg);
      auto f = v ? range_fault_from_name(v) : std::nullopt;
      if (!f) return usage_error("--fault-range needs one of the names below");
      // One name sets two fields: the kind of fault and the status that goes with it. They must be
      // set together, or a repeated --fault-range could leave the status of the earlier name.
      messenger.faults.range = f->first;
      messenger.faults.range_status = f->second;
    } else if (arg == "--fault-range-chunk") {
      const char* v = value(arg);
      // Requests are counted from 1, so 0 is refused.
      if (v == nullptr || !parse_number(v, messenger.faults.range_chunk) || messenger.faults.range_chunk == 0) {
        return usage_error("--fault-range-chunk needs a number from 1");
      }
    } else if (arg == "--update-dir") {
      const char* v = value(arg);
      if (v == nullptr || *v == '\0') return usage_error("--update-dir needs a folder");
      update_config().folder = v;
    } else if (arg == "--http-fault") {
      const char* v = value(arg);
      auto f = v ? http_fault_from_name(v) : std::nullopt;
      if (!f) return usage_error("--http-fault needs one of the names below");
      update_config().fault = *f;
    } else if (arg == "--http-drip-ms") {
      const char* v = value(arg);
      unsigned ms = 0;
      if (v == nullptr || !parse_number(v, ms) || ms == 0) return usage_error("--http-drip-ms needs a number from 1");
      update_config().drip = std::chrono::milliseconds(ms);
    } else {
      return usage_error("unknown argument '" + std::string(arg) + "'");
    }
  }

  // Checked after the loop so that the order of the options does not matter. It looks at values,
  // not at which options were given: "--no-demo --demo-chats 5" is refused, "--no-demo
  // --demo-chats 0" passes.
  if (!messenger.demo && (messenger.demo_chats != 0 || messenger.demo_messages != 0 || messenger.demo_huge != 0)) {
    return usage_error(
        "--demo-chats, --demo-messages and --demo-huge add to the demo data, which --no-demo leaves out");
  }
  // Comes before the key is loaded, since loading derives or generates keys with the same library.
  if (auto ok = korvenna::peer::gost::init(); !ok) {
    std::cerr << "korvenna_peer: " << ok.error() << std::endl;
    return 1;
  }
  // Runs for --print-key too, so asking for the public key on a fresh folder creates the key that
  // later runs will use.
  auto loaded = load_or_create_static_key(state_dir, korvenna::peer::gost::system_random());
  if (!loaded) {
    std::cerr << "korvenna_peer: " << loaded.error() << std::endl;
    return 1;
  }
  // Returns before the messenger, the signals and the network are touched, so the key is all that
  // standard output carries.
  if (print_key) {
    std::cout << to_hex(loaded->key.pub) << std::endl;
    return 0;
  }
  config.static_key = loaded->key;
  // The fault "stop": the process stops as on SIGTERM (the signal waited for below).
  messenger.on_stop = [] { ::kill(::getpid(), SIGTERM); };
  // The messenger configuration is moved away in either branch below, so on_stop and the options
  // have to be in it by now.
  const std::filesystem::path state_file = state_dir / kMessengerStateFile;
  std::error_code absent;
  std::shared_ptr<Messenger> served;
  // exists() gives false without an error for a missing file, and false with an error when it
  // cannot tell. The second case also goes to restore, so a state that cannot be reached is not
  // taken for a first start and later saved over.
  if (keep_state && (std::filesystem::exists(state_file, absent) || absent)) {
    auto restored = Messenger::restore(std::move(messenger), state_file);
    if (!restored) {
      std::cerr << "korvenna_peer: " << restored.error() << std::endl;
      return 1;
    }
    served = std::move(*restored);
  } else {
    served = std::make_shared<Messenger>(std::move(messenger));
  }
  // The peer, the control thread and the final save share this one object, so a fault set by a
  // command acts on the messenger being served and the save sees its current state.
  config.handler = served;
  if (updates) {
    // Only now is it known whether --update-dir appeared anywhere on the command line.
    if (updates->folder.empty()) return usage_error("--http-fault and --http-drip-ms need --update-dir");
    config.http = std::make_shared<UpdateServer>(std::move(*updates));
  }

  // Blocked before the network thread starts, so only sigwait below sees them.
  sigset_t signals;
  // A new thread inherits the mask of the thread that starts it, so blocking here covers the
  // control thread as well. A blocked signal stays pending, so one that arrives before sigwait,
  // even from on_stop, still ends the program.
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  auto peer = Peer::start(std::move(config));
  if (!peer) {
    std::cerr << "korvenna_peer: " << peer.error() << std::endl;
    return 1;
  }
  // Asks the peer and not the configuration, because with --port 0 the number is known only once
  // the system has chosen it.
  std::cout << (*peer)->port() << std::endl;  // endl flushes: whoever started us waits for this line
  // Goes to standard error, so the lines meant for a driver on standard output stay free of it.
  std::string banner = "peer: listening on 127.0.0.1:" + std::to_string((*peer)->port()) + ", key " +
                       (*peer)->public_key_hex() + (loaded->created ? " (new)" : "") + ", state " + state_dir.string() +
                       "\n";
  (void)!::write(2, banner.data(), banner.size());
  // Started after the port line is printed, so no answer can come before it. Detached because
  // getline may block for as long as standard input stays open, and a join would then hold up the
  // exit.
  if (control) std::thread(serve_control, served).detach();

  int received = 0;
  // Which of the two signals came makes no difference; both lead to the same stop and save.
  sigwait(&signals, &received);
  (*peer)->stop();
  // The save follows stop(), and served still owns the messenger although config was moved into
  // the peer. A failed save gives exit status 1, so whoever started the program can tell that the
  // state was not kept.
  if (keep_state) {
    if (auto saved = served->save_state(state_file); !saved) {
      std::cerr << "korvenna_peer: " << saved.error() << std::endl;
      return 1;
    }
  }
  return 0;
}
