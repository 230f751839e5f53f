// The install command with the shell's own writer: download_and_install_update invoked by name
// against the test peer's update server over TLS on 127.0.0.1, with the shell's check of the
// installed program and write_update_binary putting the verified program into the private update
// folder. Starting the helper and ending the
// process are recorded instead of done (the real ones would replace and end this test program;
// the update helper's tests and the end-to-end scenario run them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "korvenna/async/test_runtime.hpp"
#include "korvenna/commands/update_commands.hpp"
#include "korvenna/crypto/keys.hpp"
#include "korvenna/os/testing/temp_dir.hpp"
#include "korvenna/peer/embedded_peer.hpp"
#include "korvenna/peer/gost.hpp"
#include "korvenna/peer/update_server.hpp"
#include "korvenna/shell/update_helper.hpp"

namespace korvenna::shell {
namespace {

using namespace std::chrono_literals;

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A program-sized body that no accident reproduces.
std::string published_program(std::size_t size) {
  std::string program(size, '\0');
  for (std::size_t i = 0; i < size; ++i) program[i] = static_cast<char>((i * 131 + i / 977) % 251);
  return program;
}

std::vector<std::string> install_lines(const std::string& captured) {
  std::vector<std::string> out;
  std::istringstream in(captured);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[update]")) out.push_back(line);
  }
  return out;
}

// The update folder of a home of the test's own, the peer serving a folder of the test's own,
// and the command registered with the shell's writer and a recorded start and exit.
class InstallWithShellWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    ASSERT_EQ(::mkdir(runtime_folder().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(served().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(installed_folder().c_str(), 0755), 0);
    auto folder = update_folder_path();
    ASSERT_TRUE(folder);
    update_dir_ = *folder;
    updates_ = std::make_shared<peer::UpdateServer>(peer::UpdateServerConfig{served()});
    peer::PeerConfig config;
    config.http = updates_;
    auto started = peer::testing::EmbeddedPeer::start(std::move(config));
    ASSERT_TRUE(started) << started.error();
    peer_ = std::move(*started);
    settings_ = commands::update_settings_from_build();
    settings_.host = peer::testing::kHost;
    settings_.port = peer_->port();
    pinned_ = commands::server_key_from_hex(peer_->public_key_hex());
    ASSERT_TRUE(pinned_);
  }
  ~InstallWithShellWriterTest() override {
    peer_.stop();
    runtime_.finish();
  }

  std::filesystem::path runtime_folder() const { return home_.path() / "runtime"; }
  std::filesystem::path served() const { return home_.path() / "served"; }
  // Where the installed program lies, unless a test names another target.
  std::filesystem::path installed_folder() const { return home_.path() / "installed"; }
  std::filesystem::path installed() const { return installed_folder() / "korvenna"; }

  struct Outcome {
    std::optional<commands::Answer> answer;  // none: the process would have ended
    std::vector<std::string> lines;
    std::vector<std::filesystem::path> started;
    std::vector<std::filesystem::path> targets;  // the target of each start
    int exits = 0;
  };

  // One install by name, to its answer or to the recorded exit. The shell's own check of the
  // target runs on `running`, the path the running program would have (installed() when empty).
  Outcome install(const std::optional<crypto::PublicKey>& pinned, std::filesystem::path running = {}) {
    struct Recorded {
      std::mutex mutex;
      std::vector<std::filesystem::path> started;
      std::vector<std::filesystem::path> targets;
      int exits = 0;
    };
    auto recorded = std::make_shared<Recorded>();
    // The first of the exit and the answer; after a test's exit returns, the command's reply
    // goes unanswered and is given the dispatcher's fallback, which is not the outcome.
    struct Ended {
      std::once_flag once;
      std::promise<std::optional<commands::Answer>> promise;
      void set(std::optional<commands::Answer> outcome) {
        std::call_once(once, [&] { promise.set_value(std::move(outcome)); });
      }
    };
    auto ended = std::make_shared<Ended>();
    auto outcome = ended->promise.get_future();
    commands::UpdateHandOver steps;
    steps.target = [running = running.empty() ? installed() : running] { return update_target_from(running); };
    steps.write_binary = &write_update_binary;
    steps.start_helper = [recorded](const std::filesystem::path& helper,
                                    const std::filesystem::path& target) -> std::expected<void, std::string> {
      std::lock_guard lock(recorded->mutex);
      recorded->started.push_back(helper);
      recorded->targets.push_back(target);
      return {};
    };
    steps.exit = [recorded, ended] {
      std::lock_guard lock(recorded->mutex);
      ++recorded->exits;
      ended->set(std::nullopt);
    };
    commands::CommandTable table;
    commands::register_install_command(table, runtime_.executor(), settings_, pinned, std::move(steps));
    ::testing::internal::CaptureStderr();
    commands::Invocation inv{
        "download_and_install_update", commands::Payload::from_json("{}"),
        commands::Reply([ended](commands::Answer a) { ended->set(std::move(a)); }, "download_and_install_update")};
    EXPECT_TRUE(commands::invoke_handler(table, std::move(inv)));
    const bool in_time = outcome.wait_for(60s) == std::future_status::ready;
    const std::string captured = ::testing::internal::GetCapturedStderr();
    Outcome out;
    out.lines = install_lines(captured);
    if (!in_time) {
      ADD_FAILURE() << "the install neither answered nor handed over";
      return out;
    }
    out.answer = outcome.get();
    std::lock_guard lock(recorded->mutex);
    out.started = recorded->started;
    out.targets = recorded->targets;
    out.exits = recorded->exits;
    return out;
  }

  os::testing::TempDir home_;
  os::testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", (home_.path() / "runtime").string()};
  std::filesystem::path update_dir_;
  async::TestRuntime runtime_;
  std::shared_ptr<peer::UpdateServer> updates_;
  peer::testing::EmbeddedPeer peer_;
  client_core::UpdateSettings settings_;
  std::optional<crypto::PublicKey> pinned_;
};

TEST_F(InstallWithShellWriterTest, OnlyAVerifiedProgramReachesThePrivateFolderWhole) {
  const std::string program = published_program(1'000'000 + 4093);
  const std::string size_line = "[update] подпись ОК, " + std::to_string(program.size()) + " байт — подмена EXE";
  const std::string first_line = "[update] скачивание бинаря + проверка ГОСТ-подписи…";
  const std::string rejected = "ГОСТ-подпись обновления НЕ прошла проверку — установка отклонена";
  const peer::Bytes other_d = peer::gost::random_scalar(peer::gost::system_random());
  auto other_xy = peer::gost::public_key(other_d);
  ASSERT_TRUE(other_xy) << other_xy.error();
  const auto other_key = crypto::decode_public_key(*other_xy);
  ASSERT_TRUE(other_key);
  const std::filesystem::path written = update_dir_ / "korvenna-new";

  struct Case {
    const char* what;
    std::function<void()> setup;  // runs once the folder and the published files are reset
    std::optional<crypto::PublicKey> pinned;
    std::string failure;  // empty: handed over
    bool verified;        // the signature held: the second line, and the writer was reached
    std::vector<std::string> folder;
  };
  const Case cases[] = {
      {"a verified program", [] {}, pinned_, "", true, {"korvenna-new"}},
      {"an earlier attempt's file is replaced",
       [this] {
         ASSERT_TRUE(update_folder());
         put_file(update_dir_ / "korvenna-new", "leftover");
         ::chmod((update_dir_ / "korvenna-new").c_str(), 0600);
       },
       pinned_,
       "",
       true,
       {"korvenna-new"}},
      {"signed with another key", [] {}, *other_key, rejected, false, {}},
      {"a signature of the right length that is no signature",
       [this] { put_file(served() / "korvenna-linux-x86_64.sig", std::string(64, '\0')); },
       pinned_,
       rejected,
       false,
       {}},
      {"one byte changed after signing",
       [this, &program] {
         // The peer signs what it serves; a signature of the original travels with a changed copy.
         auto signature = peer::gost::sign(peer_->static_key().d, peer::Bytes(program.begin(), program.end()),
                                           peer::gost::system_random());
         put_file(served() / "korvenna-linux-x86_64.sig", std::string(signature.begin(), signature.end()));
         std::string changed = program;
         changed[program.size() / 2] ^= 0x01;
         put_file(served() / "korvenna-linux-x86_64", changed);
       },
       pinned_,
       rejected,
       false,
       {}},
      {"an update folder that others may enter",
       [this] {
         ASSERT_TRUE(update_folder());
         ::chmod(update_dir_.c_str(), 0755);
       },
       pinned_,
       "запись temp: " + os::OsError::from_code(EPERM).display(),
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    std::filesystem::remove_all(update_dir_, ec);
    std::filesystem::remove(served() / "korvenna-linux-x86_64.sig", ec);
    put_file(served() / "korvenna-linux-x86_64", program);
    c.setup();

    const Outcome out = install(c.pinned);
    std::vector<std::string> lines{first_line};
    if (c.verified) lines.push_back(size_line);
    EXPECT_EQ(out.lines, lines);

    if (c.failure.empty()) {
      EXPECT_EQ(out.answer, std::nullopt);
      EXPECT_EQ(out.started, std::vector<std::filesystem::path>{written});
      EXPECT_EQ(out.targets, std::vector<std::filesystem::path>{installed()});
      EXPECT_EQ(out.exits, 1);
      EXPECT_TRUE(read_whole(written) == program) << "the written program differs from the published one";
      EXPECT_EQ(os::testing::mode_of(written), 0700);
      EXPECT_EQ(os::testing::mode_of(update_dir_), 0700);
    } else {
      EXPECT_EQ(out.answer, (commands::Answer{commands::Answer::Kind::Failed, c.failure, {}}));
      EXPECT_TRUE(out.started.empty());
      EXPECT_EQ(out.exits, 0);
    }
    ::chmod(update_dir_.c_str(), 0700);
    // The folder, when the install got as far as making it, is a folder of the user's own, and a
    // refused program left nothing in it.
    struct stat st {};
    if (::lstat(update_dir_.c_str(), &st) == 0) {
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, ::getuid());
      EXPECT_EQ(os::testing::names_in(update_dir_), c.folder);
    } else {
      EXPECT_TRUE(c.folder.empty()) << "no update folder";
    }
    // The check of the installed program's folder left nothing there.
    EXPECT_EQ(os::testing::names_in(installed_folder()), std::vector<std::string>{});
  }
}

// A folder no file can be made in, whoever runs the test: without write bits, and for root
// (whom write bits do not stop) also immutable. Undone at the end, so that it can be removed.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkdir(path_.c_str(), 0555) != 0) return;
    if (::geteuid() == 0) unchangeable_.emplace(path_);
    // Whether it worked, by the means the check uses.
    std::string probe = (path_ / "probe.XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return;
    }
    refusal_ = errno;
  }
  ~UnwritableFolder() {
    unchangeable_.reset();
    ::chmod(path_.c_str(), 0755);
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  // The error a new file in it gets (EACCES, or EPERM when immutable); 0 when one could be made.
  [[nodiscard]] int refusal() const { return refusal_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<os::testing::Unchangeable> unchangeable_;
  int refusal_ = 0;
};

// An installed program that cannot be replaced is told to the page while the program still runs,
// before anything is written: no helper, no exit, nothing in the update folder or beside the
// program.
TEST_F(InstallWithShellWriterTest, AProgramThatCannotBeReplacedIsRefusedBeforeAnythingIsWritten) {
  put_file(served() / "korvenna-linux-x86_64", published_program(1'000'000));
  const UnwritableFolder read_only(home_.path() / "read-only");
  put_file(home_.path() / "a-file", "not a folder");
  const std::string folder_text = "нельзя записать в папку программы ";
  struct Case {
    const char* what;
    std::filesystem::path running;
    std::string failure;
  };
  std::vector<Case> cases = {
      {"the running file was replaced since the start", installed_folder() / "korvenna (deleted)",
       "current_exe: " + os::OsError::from_code(ENOENT).display()},
      {"a folder that is a file", home_.path() / "a-file" / "korvenna",
       folder_text + (home_.path() / "a-file").string() + ": " + os::OsError::from_code(ENOTDIR).display()},
  };
  if (read_only.refusal() != 0) {
    cases.push_back(
        {"a folder that takes no new file", read_only.path() / "korvenna",
         folder_text + read_only.path().string() + ": " + os::OsError::from_code(read_only.refusal()).display()});
  } else {
    // Root without the right to make a folder immutable, or a file system without the flag.
    std::printf("note: no folder that refuses new files could be made here; that case did not run\n");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = install(pinned_, c.running);
    EXPECT_EQ(out.answer, (commands::Answer{commands::Answer::Kind::Failed, c.failure, {}}));
    EXPECT_TRUE(out.started.empty());
    EXPECT_EQ(out.exits, 0);
    EXPECT_EQ(out.lines.size(), 2u) << "the program was verified first";
    EXPECT_FALSE(std::filesystem::exists(update_dir_ / "korvenna-new"));
    EXPECT_EQ(os::testing::names_in(installed_folder()), std::vector<std::string>{});
    EXPECT_EQ(os::testing::names_in(read_only.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace korvenna::shell
