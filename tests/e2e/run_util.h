// Helpers for the end-to-end tests: a scratch directory per test and a way
// to run the built kelzo in it, capturing its output and status.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <cstdint>
#include <string>

namespace kelzo_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every path below dir, relative to it; symbolic links listed, not followed.
inline std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> names;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    names.insert(it->path().lexically_relative(dir).string());
  return names;
}

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// The first line on standard error when an archive without a trailer is
// extracted or tested.
inline std::string unchecked_notice(const std::string& archive) {
  return archive +
         ": no checksums in this archive, so its files cannot be checked (every archive kelzo "
         "writes ends with them: if kelzo wrote this one, it has been cut short)\n";
}

// Text-like bytes of seed, n of them, that compress but do not repeat.
inline std::string sample(int seed, std::size_t n) {
  std::string s;
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += "word" + std::to_string((x >> 16) % 977) + ((x >> 8) % 9 == 0 ? ".\n" : " ");
  }
  return s.substr(0, n);
}

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// A fresh directory under the system's temporary directory, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "kelzo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A shell prefix for a run that could hang or run away: a limit on its CPU
// time, which a loaded machine does not stretch, and a wall-clock limit far
// beyond any run's time, for a run blocked on something without using the
// CPU. It fails the test instead of stalling the suite and is never a speed
// check: what a test bounds on purpose it bounds by bytes (ulimit -f).
inline const std::string hang_guard = "ulimit -t 60; timeout 300";
inline constexpr int hang_guard_status = 124;  // what timeout gives a run it ended

// Runs "<binary> <args>" in dir (args already quoted as needed), with stdin
// taken from stdin_text when given. A shell prefix (e.g. "ulimit -f 8;") may
// be given. Standard output goes to stdout_target when one is named (it is
// then not captured), e.g. "/dev/full".
inline RunResult run_in(const fs::path& dir, const std::string& binary, const std::string& args,
                        const std::string* stdin_text = nullptr, const std::string& prefix = "",
                        const std::string& stdout_target = "") {
  fs::path out = dir / ".stdout", err = dir / ".stderr", in = dir / ".stdin";
  const std::string out_target = stdout_target.empty() ? out.string() : stdout_target;
  std::string cmd = "cd " + shell_quote(dir.string()) + " && " + prefix + " " +
                    shell_quote(binary) + " " + args + " >" + shell_quote(out_target) + " 2>" +
                    shell_quote(err.string());
  if (stdin_text != nullptr) {
    write_file(in, *stdin_text);
    cmd += " <" + shell_quote(in.string());
  } else {
    cmd += " </dev/null";
  }
  RunResult r;
  int raw = std::system(("/bin/sh -c " + shell_quote(cmd)).c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  if (stdout_target.empty()) r.out = read_file(out);
  r.err = read_file(err);
  if (stdout_target.empty()) fs::remove(out);
  fs::remove(err);
  fs::remove(in);
  return r;
}

inline RunResult run_kelzo(const fs::path& dir, const std::string& args,
                           const std::string* stdin_text = nullptr, const std::string& prefix = "",
                           const std::string& stdout_target = "") {
  return run_in(dir, KELZO_BINARY, args, stdin_text, prefix, stdout_target);
}

// The statistics line without its time and speed, which vary.
inline std::string cut_statistics(const std::string& out) {
  std::size_t pos = out.rfind(" in ");
  std::size_t bpc = out.rfind("bpc)");
  if (bpc != std::string::npos && pos != std::string::npos && pos > bpc)
    return out.substr(0, bpc + 4) + "\n";
  return out;
}

}  // namespace kelzo_test
