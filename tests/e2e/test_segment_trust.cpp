// Archives of several segments that come back cut short, with segments in
// another order, or with one bit flipped, read by every command that writes
// or checks files: extracting all (-C out), one file (-x), testing (-t),
// writing to standard output (-O, all and one file), comparing with the
// right files and with a copy one byte off, and listing (-l). Whatever the
// damage, kelzo never leaves a file under a stored name that is not exact,
// never leaves a piece name or a temporary behind, never writes a byte of a
// file in pieces that is not whole to standard output, and ends with status
// 0 only when every selected file came back whole and exact. The fixture is
// three small files, the middle one in pieces across all three segments, so
// that any damage to any segment loses it; the same tables run on an archive
// of one segment. Each table is a list of variants of the archive, each
// variant one directory and eight runs, spread over a few threads.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/checksum.h"
#include "run_util.h"

using namespace kelzo_test;

namespace {

const fs::path golden = fs::path(KELZO_TEST_DATA) / "golden" / "inputs";
const std::string pieced = "c.bin";  // the file stored in pieces
const std::string piece_mark = ".kelzo-piece-";

struct File {
  std::string name;
  std::string bytes;
};

// A text, an executable's code and a table: the code (2,600 bytes) is cut
// into pieces in all three segments of --segment-size=1333 (a third of the input).
std::vector<File> inputs() {
  return {{"a.txt", read_file(golden / "reference.txt").substr(0, 800)},
          {pieced, read_file(golden / "zlib1.dll").substr(4096, 2600)},
          {"z.dat", read_file(golden / "rear.dbf").substr(0, 600)}};
}

// One segment as its bytes show it.
struct Segment {
  std::size_t start = 0, end = 0;
  std::size_t header_end = 0;  // just after the 0x1A
  std::size_t trailer = 0;     // where the trailer begins
  std::vector<std::pair<std::size_t, std::string>> lines;  // size and name; pieces by piece name
};

uint64_t field(const std::string& s, std::size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::vector<Segment> segments_of(const std::string& archive) {
  std::vector<std::size_t> ends;
  for (std::size_t at = archive.find("KZTRAILR"); at != std::string::npos; at = archive.find("KZTRAILR", at + 1))
    ends.push_back(at + 8);
  std::vector<Segment> parts;
  std::size_t start = 0;
  for (std::size_t end : ends) {
    Segment s;
    s.start = start;
    s.end = end;
    s.header_end = archive.find('\x1A', start) + 1;
    s.trailer = end - field(archive, end - 20, 4);
    for (std::size_t line = archive.find("\r\n", start) + 2; line < s.header_end - 1;) {
      const std::size_t next = archive.find("\r\n", line);
      const std::string text = archive.substr(line, next - line);
      s.lines.emplace_back(std::stoul(text), text.substr(text.find('\t') + 1));
      line = next + 2;
    }
    parts.push_back(s);
    start = end;
  }
  return parts;
}

struct Fixture {
  int level = 0;
  std::vector<File> files;  // in storage order
  std::string archive;
  std::vector<Segment> parts;
  std::size_t changed_at = 0;  // the byte of the pieced file changed for comparing
};

Fixture make_fixture(int level, int segments) {
  Fixture f;
  f.level = level;
  ScratchDir dir;
  std::string names;
  for (const File& file : inputs()) {
    write_file(dir / file.name, file.bytes);
    names += " " + file.name;
  }
  const std::string cut = segments > 1 ? "-j " + std::to_string(segments) + " --segment-size=1333 " : "";
  RunResult r = run_kelzo(dir.path(), cut + "-" + std::to_string(level) + " x.kz" + names);
  EXPECT_EQ(r.status, 0) << r.err;
  f.archive = read_file(dir / "x.kz");
  f.parts = segments_of(f.archive);
  EXPECT_EQ(f.parts.size(), static_cast<std::size_t>(segments));
  // Storage order, from the headers; a piece's size comes from its line.
  std::size_t first_piece = 0;
  for (const Segment& s : f.parts)
    for (const auto& [size, name] : s.lines) {
      const std::string real = name.substr(0, name.find(piece_mark));
      if (name == pieced + piece_mark + "1") first_piece = size;
      if (std::none_of(f.files.begin(), f.files.end(), [&](const File& x) { return x.name == real; }))
        for (const File& x : inputs())
          if (x.name == real) f.files.push_back(x);
    }
  EXPECT_EQ(f.files.size(), 3u);
  if (segments > 1) {
    for (const Segment& s : f.parts)
      EXPECT_TRUE(std::any_of(s.lines.begin(), s.lines.end(),
                              [](const auto& line) { return line.second.rfind(pieced + piece_mark, 0) == 0; }))
          << "every segment holds a piece of " << pieced;
    EXPECT_GT(first_piece, 0u);
  }
  // Inside the second piece, where its offset in the piece and in the file
  // differ; the middle of the file when it is whole.
  f.changed_at = segments > 1 ? first_piece + 400 : 1300;
  return f;
}

// What a variant of the archive is known to hold.
enum class Kind {
  whole,      // every file whole: every command ends with status 0
  loses,      // the pieced file (so the archive) cannot come back whole: status 1 everywhere
  maybe,      // damage only decoding finds, which may decode to the same bytes
  unchecked,  // no trailer left at all: read as another writer's archive, with the notice
  stray,      // a whole copy of every file, and a piece that joins nothing: reading may give
              // the whole copies, testing (which tests every copy) must fail
};

struct Variant {
  std::string what;
  std::string bytes;
  Kind kind;
  bool pieced_lost;  // the file in pieces cannot come back whole
  bool data_exact;   // what is decoded is the stored data, where it was (so a difference is where it is)
  bool listed_loss = true;  // a loss -l must see: in a header, a trailer or the segments' order
};

struct Fault {
  std::string variant, command, broken;
};

const std::string bounded = "ulimit -t 60;";

bool is_concatenation(const std::string& out, std::size_t at, const std::vector<File>& files,
                      std::vector<bool>& used) {
  if (at == out.size()) return true;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!used[i] && !files[i].bytes.empty() && out.compare(at, files[i].bytes.size(), files[i].bytes) == 0) {
      used[i] = true;
      if (is_concatenation(out, at + files[i].bytes.size(), files, used)) return true;
      used[i] = false;
    }
  return false;
}

// Runs every command on one variant; returns the invariants it broke.
std::vector<Fault> check_variant(const Fixture& f, const Variant& v) {
  std::vector<Fault> faults;
  ScratchDir dir;
  write_file(dir / "v.kz", v.bytes);
  std::string all;
  for (const File& file : f.files) all += file.bytes;
  const File* piece_file = nullptr;
  for (const File& file : f.files)
    if (file.name == pieced) piece_file = &file;
  std::string changed = piece_file->bytes;
  changed[f.changed_at] = static_cast<char>(changed[f.changed_at] ^ 0x01);

  // Level 4 reads on one thread: a fresh model set per segment costs most
  // of a run, and several at once cost twice the CPU time.
  const std::string reader = f.level >= 4 ? "-j 1 " : "";
  auto fault = [&](const std::string& command, const std::string& broken, const RunResult& r) {
    std::string err = r.err.substr(0, 600);
    faults.push_back({v.what, "kelzo " + reader + command.substr(6),
                      broken + " (status " + std::to_string(r.status) + ")\n" + err});
  };
  auto noticed = [](const RunResult& r) { return r.err.find("no checksums in this archive") != std::string::npos; };
  enum Run { reads, reads_pieced, tests, compares_changed, lists };
  auto run = [&](const std::string& command, const std::string& args, Run what = reads) {
    RunResult r = run_kelzo(dir.path(), reader + args, nullptr, bounded);
    if (r.status != 0 && r.status != 1) fault(command, "status neither 0 nor 1", r);
    if (v.kind == Kind::whole && r.status != 0 && what != compares_changed)
      fault(command, "status 1 on an archive whose files are all whole", r);
    if (what == reads_pieced ? v.pieced_lost && r.status == 0
                             : v.kind == Kind::loses && r.status == 0 && (what != lists || v.listed_loss))
      fault(command, "status 0 though " + (what == reads_pieced ? pieced : std::string("a file")) + " is lost", r);
    if (v.kind == Kind::stray && r.status == 0 && what == tests)
      fault(command, "status 0 though a piece joins nothing", r);
    if (v.kind == Kind::unchecked && r.status == 0 && !noticed(r) && what != lists)
      fault(command, "status 0 on an archive without checksums, without the notice", r);
    return r;
  };
  // Every file left in d is a stored file with its right bytes (placed: the
  // bytes put there before the run); a piece name is let pass only where
  // the archive has no trailer and that was said.
  auto left_as = [&](const std::string& command, const RunResult& r, const fs::path& d,
                     const std::map<std::string, std::string>& placed, bool all_expected) {
    std::set<std::string> present;
    for (const std::string& name : tree(d)) {
      const bool piece_name = name.find(piece_mark) != std::string::npos;
      if (piece_name && v.kind == Kind::unchecked && noticed(r)) continue;
      if (name.find(".kelzo-") != std::string::npos) {
        fault(command, "left " + name, r);
        continue;
      }
      std::string want;
      if (placed.count(name)) {
        want = placed.at(name);
      } else {
        const auto it = std::find_if(f.files.begin(), f.files.end(), [&](const File& x) { return x.name == name; });
        if (it == f.files.end()) {
          fault(command, "left " + name + ", a name not stored", r);
          continue;
        }
        want = it->bytes;
      }
      if (read_file(d / name) != want)
        fault(command, "left " + name + " with wrong bytes", r);
      else
        present.insert(name);
    }
    if (r.status == 0 && all_expected && !(v.kind == Kind::unchecked && noticed(r)))
      for (const File& file : f.files)
        if (!present.count(file.name)) fault(command, "status 0 without " + file.name + " exact", r);
  };

  // Extract all into an empty directory.
  fs::create_directories(dir / "out");
  const std::string x_all = "kelzo -C out v.kz";
  const RunResult xa = run(x_all, "-C out v.kz");
  left_as(x_all, xa, dir / "out", {}, true);
  bool extracted_exact = xa.status == 0;
  for (const File& file : f.files) extracted_exact &= read_file(dir / "out" / file.name) == file.bytes;

  // What a run that writes nothing may say: status 0 only where extracting
  // gave every file exactly.
  auto checked_only = [&](const std::string& command, const RunResult& r) {
    if (v.kind == Kind::maybe && r.status == 0 && !extracted_exact)
      fault(command, "status 0 where extracting did not give every file exactly", r);
  };

  // Extract the pieced file alone.
  fs::create_directories(dir / "one");
  const std::string x_one = "kelzo -x -C one v.kz " + pieced;
  const RunResult xo = run(x_one, "-x -C one v.kz " + pieced, reads_pieced);
  {
    for (const std::string& name : tree(dir / "one"))
      if (name != pieced) fault(x_one, "left " + name, xo);
    const bool exact = read_file(dir / "one" / pieced) == piece_file->bytes;
    if (fs::exists(dir / "one" / pieced) && !exact) fault(x_one, "left " + pieced + " with wrong bytes", xo);
    if (xo.status == 0 && !exact) fault(x_one, "status 0 without " + pieced + " exact", xo);
  }

  const std::string test = "kelzo -t v.kz";
  checked_only(test, run(test, "-t v.kz", tests));

  const std::string o_all = "kelzo -O v.kz";
  const RunResult oa = run(o_all, "-O v.kz");
  if (!(v.kind == Kind::unchecked && noticed(oa))) {
    std::vector<File> allowed = f.files;
    if (v.pieced_lost)
      allowed.erase(std::remove_if(allowed.begin(), allowed.end(), [](const File& x) { return x.name == pieced; }),
                    allowed.end());
    std::vector<bool> used(allowed.size());
    if (!is_concatenation(oa.out, 0, allowed, used))
      fault(o_all, "wrote " + std::to_string(oa.out.size()) + " bytes that are no run of whole files" +
                       (v.pieced_lost ? " without " + pieced : ""),
            oa);
    // Copies are written once each, the last one: in its place.
    const bool every_file = std::all_of(used.begin(), used.end(), [](bool u) { return u; });
    if (oa.status == 0 && (v.kind == Kind::stray ? !every_file : oa.out != all))
      fault(o_all, "status 0, but wrote " + std::to_string(oa.out.size()) + " bytes, not the files in order", oa);
  }

  const std::string o_one = "kelzo -O v.kz " + pieced;
  const RunResult oo = run(o_one, "-O v.kz " + pieced, reads_pieced);
  // Without checksums a file's bytes are written as they are decoded.
  if (!(oo.out == piece_file->bytes || (oo.out.empty() && oo.status == 1)) &&
      !(v.kind == Kind::unchecked && noticed(oo)))
    fault(o_one, "wrote " + std::to_string(oo.out.size()) + " bytes, neither the whole file nor nothing", oo);
  if (v.pieced_lost && !oo.out.empty())
    fault(o_one, "wrote " + std::to_string(oo.out.size()) + " bytes of a file that is lost", oo);

  // Compare where the right files are, and where the pieced file is one
  // byte off.
  std::map<std::string, std::string> right, off;
  for (const File& file : f.files) right[file.name] = off[file.name] = file.bytes;
  off[pieced] = changed;
  for (const auto& [name, bytes] : right) write_file(dir / "same" / name, bytes);
  for (const auto& [name, bytes] : off) write_file(dir / "changed" / name, bytes);
  const std::string same = "kelzo -C same v.kz";
  const RunResult cs = run(same, "-C same v.kz");
  left_as(same, cs, dir / "same", right, false);
  checked_only(same, cs);
  if (cs.out.find("differ at") != std::string::npos && v.data_exact)
    fault(same, "a difference found where there is none", cs);

  const std::string diff = "kelzo -C changed v.kz (" + pieced + " one byte off at " +
                           std::to_string(f.changed_at) + ")";
  const RunResult cc = run(diff, "-C changed v.kz", compares_changed);
  left_as(diff, cc, dir / "changed", off, false);
  if (cc.status == 0 && !(v.kind == Kind::unchecked && noticed(cc))) fault(diff, "status 0 though a file differs", cc);
  const std::string at_changed = "differ at " + std::to_string(f.changed_at) + ":";
  if (v.data_exact)
    for (std::size_t at = cc.out.find("differ at "); at != std::string::npos; at = cc.out.find("differ at ", at + 1))
      if (cc.out.compare(at, at_changed.size(), at_changed) != 0) {
        const std::size_t line = cc.out.rfind('\n', at) + 1;
        fault(diff, "said \"" + cc.out.substr(line, cc.out.find('\n', at) - line) + "\", not the offset in the file",
              cc);
      }
  if (v.kind == Kind::whole && cc.out.find(at_changed) == std::string::npos)
    fault(diff, "did not say \"" + at_changed + "\"", cc);

  // Listing finds damage in headers and trailers only.
  const std::string list = "kelzo -l v.kz";
  run(list, "-l v.kz", lists);
  return faults;
}

// Runs every variant, a few at a time, and reports the faults: the first
// twenty in full, then how many of each kind.
void check_all(const Fixture& f, const std::vector<Variant>& variants) {
  std::vector<std::vector<Fault>> found(variants.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  for (std::thread& w : workers)
    w = std::thread([&] {
      for (std::size_t i; (i = next++) < variants.size();) found[i] = check_variant(f, variants[i]);
    });
  for (std::thread& w : workers) w.join();
  std::map<std::string, std::pair<int, std::string>> tally;  // command and invariant: count, first variant
  int shown = 0;
  for (const auto& faults : found)
    for (const Fault& fault : faults) {
      if (shown++ < 20) ADD_FAILURE() << fault.variant << ": " << fault.command << ": " << fault.broken;
      // Grouped with the numbers of two digits or more left out.
      std::string key;
      const std::string line = fault.command + ": " + fault.broken.substr(0, fault.broken.find(" ("));
      for (std::size_t i = 0; i < line.size(); ++i) {
        std::size_t j = i;
        while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
        if (j - i >= 2) {
          key += 'N';
          i = j - 1;
        } else {
          key += line[i];
        }
      }
      auto& [count, first] = tally[key];
      if (count++ == 0) first = fault.variant;
    }
  if (shown > 0) {
    std::string summary;
    for (const auto& [key, entry] : tally)
      summary += "  " + std::to_string(entry.first) + " x " + key + " (first: " + entry.second + ")\n";
    ADD_FAILURE() << shown << " faults over " << variants.size() << " variants:\n" << summary;
  }
  std::printf("%zu variants of a %zu-byte archive checked\n", variants.size(), f.archive.size());
}

class SegmentTrust : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  void SetUp() override { f = make_fixture(std::get<0>(GetParam()), std::get<1>(GetParam())); }
  Fixture f;
};

// Cut at every offset near the start, each segment boundary, each trailer
// and the end, and in a stride elsewhere. A cut inside the first segment
// leaves no trailer at all: another writer's archive, with files named as
// pieces, for all anyone can tell.
TEST_P(SegmentTrust, CutAnywhere) {
  ASSERT_FALSE(HasFailure());
  const std::size_t size = f.archive.size();
  std::set<std::size_t> cuts;
  auto window = [&](std::size_t at) {
    for (std::size_t c = at >= 16 ? at - 16 : 0; c <= at + 16 && c <= size; ++c) cuts.insert(c);
  };
  window(0);
  window(size);
  for (const Segment& s : f.parts) {
    window(s.start);
    window(s.trailer);
  }
  for (std::size_t c = 0; c < size; c += std::max<std::size_t>(1, size / 32)) cuts.insert(c);
  std::vector<Variant> variants;
  for (std::size_t c : cuts) {
    std::size_t k = 0;
    while (k + 1 < f.parts.size() && c >= f.parts[k].end) ++k;
    const Segment& s = f.parts[k];
    std::string where = "segment " + std::to_string(k + 1) + " of " + std::to_string(f.parts.size()) + ", ";
    if (c == s.end)
      where += "at its end";
    else if (c >= s.trailer)
      where += std::to_string(c - s.trailer) + " into its trailer";
    else if (c >= s.header_end)
      where += std::to_string(s.trailer - c) + " before its trailer";
    else
      where += "in its header";
    const Kind kind = c == size ? Kind::whole : c > 0 && c < f.parts[0].end ? Kind::unchecked : Kind::loses;
    // Past a cut inside a coded stream the decoder makes up bytes.
    const bool exact = f.level == 0 || c <= s.header_end || c >= s.trailer;
    variants.push_back({"cut at " + std::to_string(c) + " of " + std::to_string(size) + " (" + where + ")",
                        f.archive.substr(0, c), kind, kind == Kind::loses, exact});
  }
  check_all(f, variants);
}

// Segments in another order, one repeated, one dropped. The whole archive
// twice is two copies of every file, the later one counting.
TEST_P(SegmentTrust, SegmentsReordered) {
  ASSERT_FALSE(HasFailure());
  const std::size_t n = f.parts.size();
  auto seg = [&](std::size_t k) { return f.archive.substr(f.parts[k].start, f.parts[k].end - f.parts[k].start); };
  std::vector<std::vector<std::size_t>> orders;
  std::vector<std::size_t> all;
  for (std::size_t k = 0; k < n; ++k) all.push_back(k);
  for (std::size_t k = 0; k + 1 < n; ++k) {  // two neighbours swapped
    std::vector<std::size_t> o = all;
    std::swap(o[k], o[k + 1]);
    orders.push_back(o);
  }
  if (n > 2) {
    orders.push_back(std::vector<std::size_t>(all.rbegin(), all.rend()));
    std::vector<std::size_t> rotated = all;
    std::rotate(rotated.begin(), rotated.begin() + 1, rotated.end());
    orders.push_back(rotated);
  }
  for (std::size_t k = 0; k < n && n > 1; ++k) {  // one repeated, one dropped
    std::vector<std::size_t> o = all;
    o.insert(o.begin() + static_cast<std::ptrdiff_t>(k), k);
    orders.push_back(o);
    o = all;
    o.erase(o.begin() + static_cast<std::ptrdiff_t>(k));
    orders.push_back(o);
  }
  if (n > 1) {
    std::vector<std::size_t> o = all;
    o.push_back(0);
    orders.push_back(o);
  }
  // Each segment holds one piece of the pieced file, the k-th segment piece
  // k: an order keeps a whole copy of it where it runs 1 to n.
  std::vector<Variant> variants;
  for (const auto& o : orders) {
    std::string bytes, what = "segments", run;
    for (std::size_t k : o) {
      bytes += seg(k);
      what += " " + std::to_string(k + 1);
      run += static_cast<char>('1' + k);
    }
    std::string chain;
    for (std::size_t k = 0; k < n; ++k) chain += static_cast<char>('1' + k);
    const bool kept = run.find(chain) != std::string::npos;
    variants.push_back({what, bytes, kept ? Kind::stray : Kind::loses, !kept, true});
  }
  variants.push_back({"the whole archive twice", f.archive + f.archive, Kind::whole, false, true});
  check_all(f, variants);
}

// One flipped bit in each region of each segment: header, coded stream,
// padding and every trailer field; trailer fields also with the trailer's
// checksum made to hold again, so that only what the field says is wrong.
TEST_P(SegmentTrust, OneBitFlippedPerRegion) {
  ASSERT_FALSE(HasFailure());
  const bool plain = f.level == 0;  // stored bytes: any change to them fails a checksum
  std::vector<Variant> variants;
  for (std::size_t k = 0; k < f.parts.size(); ++k) {
    const Segment& s = f.parts[k];
    const std::string& a = f.archive;
    const std::size_t t = s.trailer;
    const std::size_t coded_end = t - (plain ? 0 : 3);  // after the coder's final byte
    const std::size_t records = field(a, t + 30, 4);
    const std::size_t last = t + 34 + 24 * (records - 1);
    struct Flip {
      const char* region;
      std::size_t at;
      Kind kind;
      bool sealed = false;
    };
    const std::size_t record_checksum = t + 34;
    std::vector<Flip> flips = {
        {"the magic line", s.start + 2, Kind::loses},
        {"the level digit", s.start + 7, Kind::loses},
        {"the first header line's size", s.start + 10, Kind::loses},
        {"the last header line's name", s.header_end - 4, Kind::loses},
        {"the coded stream's start", s.header_end, plain ? Kind::loses : Kind::maybe},
        {"the coded stream's middle", (s.header_end + coded_end) / 2, plain ? Kind::loses : Kind::maybe},
        {"the coded stream's end", coded_end - 1, plain ? Kind::loses : Kind::maybe},
        {"the trailer's start tag", t + 1, Kind::loses},
        {"the trailer's version", t + 4, Kind::loses},
        {"the trailer's header length", t + 13, Kind::loses},
        {"the trailer's header checksum", t + 14, Kind::loses},
        {"the trailer's coded length", t + 29, Kind::loses},
        {"the trailer's file count", t + 33, Kind::loses},
        {"the first record's checksum", record_checksum, Kind::loses},
        {"the last record's mode", last + 11, Kind::loses},
        {"the last record's seconds", last + 19, Kind::loses},
        {"the last record's nanoseconds", last + 23, Kind::loses},
        {"the trailer length", s.end - 17, Kind::loses},
        {"the trailer checksum", s.end - 16, Kind::loses},
        {"the marker", s.end - 8, Kind::loses},
        {"the marker's last byte", s.end - 1, Kind::loses},
    };
    if (!plain) flips.push_back({"the padding", coded_end + 1, Kind::maybe});
    const std::size_t piec = a.find("PIEC", t);
    if (piec < s.end) {
      const std::size_t body = piec + 8;
      flips.insert(flips.end(), {
                                    {"the section count", piec - 1, Kind::loses},
                                    {"the section tag", piec, Kind::loses},
                                    {"the section's body length", piec + 7, Kind::loses},
                                    {"the piece count", body + 3, Kind::loses},
                                    {"the piece's file index", body + 7, Kind::loses},
                                    {"the piece's flags", body + 8, Kind::loses},
                                    {"the piece's offset", body + 16, Kind::loses},
                                    {"the piece's whole size", body + 24, Kind::loses},
                                    {"the piece's name", body + 27, Kind::loses},
                                });
    }
    // Sealed again, a record says another mode or time, which the file then
    // has; everything else still loses the file.
    const std::size_t unsealed = flips.size();
    for (std::size_t i = 0; i < unsealed; ++i) {
      const Flip& flip = flips[i];
      if (flip.at < t + 6 || flip.at >= s.end - 20) continue;
      const bool attribute = flip.at == last + 11 || flip.at == last + 19 || flip.at == last + 23;
      flips.push_back({flip.region, flip.at, attribute ? Kind::maybe : Kind::loses, true});
    }
    for (const Flip& flip : flips) {
      std::string bytes = a;
      bytes[flip.at] = static_cast<char>(bytes[flip.at] ^ 0x01);
      if (flip.sealed) {
        const uint64_t sum = kelzo::checksum_of(bytes.data() + t, s.end - 16 - t);
        for (int i = 0; i < 8; ++i) bytes[s.end - 16 + i] = static_cast<char>(sum >> (56 - 8 * i));
      }
      // Listing reads headers and trailers, and no file's data; a sealed
      // record checksum fails its file only, which is a piece or not.
      const bool in_data = flip.at >= s.header_end && flip.at < t;
      const bool only_first = flip.sealed && flip.at == record_checksum;
      // Stored bytes flipped fail the file they belong to: the pieced one
      // for sure only in a segment that holds nothing else.
      const bool only_pieces = std::all_of(s.lines.begin(), s.lines.end(), [](const auto& line) {
        return line.second.find(piece_mark) != std::string::npos;
      });
      const bool lost = f.parts.size() > 1 && flip.kind == Kind::loses && (!in_data || only_pieces) &&
                        !(only_first && s.lines[0].second.find(piece_mark) == std::string::npos);
      // A sealed lie about a length or a piece's place moves what is decoded.
      const bool placed = flip.at >= t && !flip.sealed;
      variants.push_back({"bit 0 of byte " + std::to_string(flip.at) + " flipped (" + flip.region + ", segment " +
                              std::to_string(k + 1) + (flip.sealed ? ", trailer sealed again" : "") + ")",
                          bytes, flip.kind, lost, placed, !in_data && !only_first});
    }
  }
  check_all(f, variants);
}

// The mode, time and owner a file is given when it is archived.
struct Attributes {
  unsigned mode;
  int64_t seconds;
  long nanoseconds;
};

const std::map<std::string, Attributes> attributes = {
    {"a.txt", {0604, 981173106, 123456789}},  // 2001-02-03 04:05:06.123456789
    {pieced, {0640, 981173113, 987654321}},
    {"z.dat", {0751, 981086706, 5}},
};

void give_attributes(const fs::path& dir) {
  for (const auto& [name, a] : attributes) {
    ASSERT_EQ(::chmod((dir / name).c_str(), a.mode), 0) << name;
    const struct timespec times[2] = {{a.seconds, a.nanoseconds}, {a.seconds, a.nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0) << name;
  }
}

// Mode, time and (with owners) owner of every file below out as of src.
void expect_same_attributes(const fs::path& src, const fs::path& out, bool owners, const std::string& what) {
  for (const auto& [name, a] : attributes) {
    struct stat want{}, got{};
    ASSERT_EQ(::stat((src / name).c_str(), &want), 0) << what << ": " << name;
    ASSERT_EQ(::stat((out / name).c_str(), &got), 0) << what << ": " << name << " not extracted";
    EXPECT_EQ(got.st_mode & 07777, want.st_mode & 07777) << what << ": " << name << "'s mode";
    EXPECT_EQ(got.st_mtim.tv_sec, want.st_mtim.tv_sec) << what << ": " << name << "'s time";
    EXPECT_EQ(got.st_mtim.tv_nsec, want.st_mtim.tv_nsec) << what << ": " << name << "'s nanoseconds";
    if (owners) {
      EXPECT_EQ(got.st_uid, want.st_uid) << what << ": " << name << "'s owner";
      EXPECT_EQ(got.st_gid, want.st_gid) << what << ": " << name << "'s group";
    }
    EXPECT_TRUE(read_file(out / name) == read_file(src / name)) << what << ": " << name << "'s bytes";
  }
}

// A file in pieces gets the mode and time of the file, not of a piece or of
// nothing, and (from a directory argument, as root) its owner and group and
// its set-id, sticky and group-writable bits; as a plain user too.
TEST_P(SegmentTrust, JoinedFilesKeepTheirAttributes) {
  const int level = std::get<0>(GetParam());
  const std::string cut = f.parts.size() > 1 ? "-j 3 --segment-size=1333 " : "";
  const std::string create = cut + "-" + std::to_string(level) + " ";
  ScratchDir dir;
  for (const File& file : f.files) write_file(dir / "src" / file.name, file.bytes);
  give_attributes(dir / "src");
  RunResult r = run_kelzo(dir / "src", create + "x.kz a.txt c.bin z.dat");
  ASSERT_EQ(r.status, 0) << r.err;
  if (!cut.empty()) {
    ASSERT_NE(r.out.find(pieced + piece_mark + "3"), std::string::npos) << r.out;
  }
  fs::create_directories(dir / "out");
  r = run_kelzo(dir.path(), "-C out src/x.kz");
  EXPECT_EQ(r.status, 0) << r.err;
  expect_same_attributes(dir / "src", dir / "out", false, "file arguments");

  if (::geteuid() != 0) GTEST_SKIP() << "owners and the user nobody need root";
  const struct passwd* nobody = ::getpwnam("nobody");
  const struct group* nogroup = ::getgrnam("nogroup");
  ASSERT_TRUE(nobody != nullptr && nogroup != nullptr);
  for (const File& file : f.files) write_file(dir / "tree" / file.name, file.bytes);
  give_attributes(dir / "tree");
  ASSERT_EQ(::chown((dir / "tree" / pieced).c_str(), 1234, 2345), 0);
  ASSERT_EQ(::chown((dir / "tree/a.txt").c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
  // As root every bit comes back, whatever the umask: set-gid (after the
  // owner), sticky, group and other write.
  ASSERT_EQ(::chmod((dir / "tree" / pieced).c_str(), 02664), 0);
  ASSERT_EQ(::chmod((dir / "tree/a.txt").c_str(), 01666), 0);
  r = run_kelzo(dir.path(), create + "t.kz tree");
  ASSERT_EQ(r.status, 0) << r.err;
  fs::create_directories(dir / "out2");
  r = run_kelzo(dir.path(), "-C out2 t.kz");
  EXPECT_EQ(r.status, 0) << r.err;
  expect_same_attributes(dir / "tree", dir / "out2/tree", true, "a directory argument, as root");

  // As nobody, in a directory of nobody's own.
  const std::string as_nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path home = dir / "nobody";
  for (const File& file : f.files) write_file(home / "tree" / file.name, file.bytes);
  fs::create_directories(home / "out");
  for (const fs::path& p : {home, home / "tree", home / "out", home / "tree/a.txt", home / "tree" / pieced,
                            home / "tree/z.dat"})
    ASSERT_EQ(::chown(p.c_str(), nobody->pw_uid, nogroup->gr_gid), 0) << p;
  give_attributes(home / "tree");
  r = run_kelzo(home, create + "x.kz tree", nullptr, as_nobody);
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_kelzo(home, "-C out x.kz", nullptr, as_nobody);
  EXPECT_EQ(r.status, 0) << r.err;
  expect_same_attributes(home / "tree", home / "out/tree", true, "a directory argument, as nobody");
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Levels, SegmentTrust,
                         ::testing::Combine(::testing::Values(0, 1, 4), ::testing::Values(3, 1)),
                         [](const auto& info) {
                           return "level" + std::to_string(std::get<0>(info.param)) + "_segments" +
                                  std::to_string(std::get<1>(info.param));
                         });
