// Runs the brindor-mesh program as a child process for the example program's tests: its
// exit status and what it printed, paths unique to the running test, and the sample files.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef BRINDOR_MESH_PROGRAM
#error "BRINDOR_MESH_PROGRAM must give the path of the brindor-mesh program"
#endif

extern char** environ;

namespace brindor_test {

inline std::string temp_path(const std::string& tag) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return (std::filesystem::path(testing::TempDir()) /
          ("brindor_mesh_" + std::string(info->name()) + "_" + tag + "_" + std::to_string(::getpid()) + ".txt"))
      .string();
}

inline std::string read_file(const std::string& path) {
  std::ifstream is(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
}

inline std::string sample(const char* name) {
  const char* root = std::getenv("BRINDOR_SOURCE_DIR");
  return std::string(root ? root : ".") + "/examples/data/" + name;
}

inline bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

struct run_result {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out, err;
};

// The program started with its standard output and error going to files.
class program_process {
 public:
  explicit program_process(const std::vector<std::string>& args)
      : out_(temp_path("stdout")), err_(temp_path("stderr")) {
    std::vector<std::string> argv_text = {BRINDOR_MESH_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~program_process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(out_);
    std::filesystem::remove(err_);
  }
  program_process(const program_process&) = delete;
  program_process& operator=(const program_process&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  std::string err_so_far() const { return read_file(err_); }

  // True while the program has not exited (it is not reaped here).
  bool running() const {
    if (pid_ <= 0) return false;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

  // Waits until `seen(standard error so far)` holds; false when the program ended first or
  // `limit` passed.
  template <class Seen>
  bool wait_for_err(Seen&& seen, std::chrono::milliseconds limit) const {
    return poll_until(limit, [&] { return seen(err_so_far()); });
  }

  // Waits until signal `sig`, sent before, is no longer pending: the program has taken it
  // (its handler runs or has run). False when the program ended first or `limit` passed.
  bool wait_signal_taken(int sig, std::chrono::milliseconds limit) const {
    return poll_until(limit, [&] {
      const std::string status = read_file("/proc/" + std::to_string(pid_) + "/status");
      const unsigned long long bit = 1ull << (sig - 1);
      return !status.empty() && (pending_mask(status, "SigPnd:") & bit) == 0 &&
             (pending_mask(status, "ShdPnd:") & bit) == 0;
    });
  }

  // Processor time the program has used so far (user and system), in seconds; -1 when it
  // cannot be read.
  double cpu_seconds() const {
    // The fields after the command name, which closes with the last ')': the state first,
    // user time 11th and system time 12th after it, in clock ticks.
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1.0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    double ticks = 0.0;
    for (int k = 0; k <= 12 && fields >> field; ++k)
      if (k >= 11) ticks += std::strtod(field.c_str(), nullptr);
    return fields ? ticks / static_cast<double>(::sysconf(_SC_CLK_TCK)) : -1.0;
  }

  // Waits until the program has used `seconds` of processor time: a point in its work that
  // does not depend on how busy the machine is. False when it ended first or `limit` passed.
  bool wait_for_cpu(double seconds, std::chrono::milliseconds limit) const {
    return poll_until(limit, [&] { return cpu_seconds() >= seconds; });
  }

  // Stops the program (SIGSTOP) and waits until it is stopped, so that the signals sent
  // next are all pending when it resumes (SIGCONT). False when it ended first or `limit`
  // passed.
  bool pause(std::chrono::milliseconds limit) const {
    signal(SIGSTOP);
    return poll_until(limit, [&] {
      // The state follows the command name, which closes with the last ')'.
      const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
      const std::size_t close = stat.rfind(')');
      return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
    });
  }
  void resume() const { signal(SIGCONT); }

  // Waits for the exit at most `limit`; false when the program is still running then.
  bool wait(run_result& r, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) break;
      if (done < 0 || std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out_);
    r.err = read_file(err_);
    return true;
  }

 private:
  template <class Done>
  bool poll_until(std::chrono::milliseconds limit, Done&& done) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done()) return true;
      if (!running() || std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The hexadecimal mask after `key` in a /proc status text; 0 when it is missing.
  static unsigned long long pending_mask(const std::string& status, const char* key) {
    const std::size_t at = status.find(key);
    if (at == std::string::npos) return 0;
    return std::strtoull(status.c_str() + at + std::strlen(key), nullptr, 16);
  }

  pid_t pid_ = -1;
  std::string out_, err_;
};

// Runs the program to its end (at most two minutes).
inline run_result run_program(const std::vector<std::string>& args) {
  program_process p(args);
  run_result r;
  EXPECT_TRUE(p.started());
  EXPECT_TRUE(p.wait(r, std::chrono::minutes(2))) << "the program did not end";
  return r;
}

}  // namespace brindor_test
