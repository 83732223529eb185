#include "filter/filter.h"


#include "platform/stop.h"

namespace kelzo {

void IdentityFilter::encode(File& input, int32_t n) {
  for (int32_t i = 0; i < n; ++i) temp_file.put(input.get());
}

int Filter::pull_byte() {
  ++pulled_count;
  if (temp_file.is_open()) return temp_file.get();
  return stream.get_byte();
}

void Filter::show_progress(int32_t i) {
  if (i > 0 && i % progress_interval == 0) {
    // Fixed text: the format's own progress counter.
    state.console->print("%10d \b\b\b\b\b\b\b\b\b\b\b", i);
    state.console->flush();
    if (state.progress_observer != nullptr)
      state.progress_observer->transfer_progress(i * state.counter_file_length / state.counter_stream_length);
  }
}

File open_filter_temporary(const char* label) {
  File file = File::open_temporary(label);
  if (!file.is_open()) fatal_system_error(label);
  return file;
}

void Filter::compress_file(File& input, int32_t n) {
  stated_size = n;
  // What is coded is what extraction gives back: the bytes read, with -1 at
  // an early end of the input coded (and summed) as 0xFF.
  auto take_input = [&] {
    const int b = input.get();
    if (b < 0) input_changed = true;
    data_checksum.add(b);
    return b;
  };
  // A file that still has bytes after its n has grown since it was measured.
  auto check_input_end = [&] {
    if (input.get() >= 0) input_changed = true;
  };
  auto store_plain = [&] {
    data_checksum.reset();
    input_changed = false;
    stream.put_byte(0);
    for (int32_t i = 0; i < n; ++i) {
      show_progress(i);
      stream.put_byte(take_input());
    }
    check_input_end();
  };
  if (state.kind == FilterKind::none) {
    store_plain();
    return;
  }
  // Fixed text: the format's own name in the error.
  temp_file = open_filter_temporary("tmpfile");
  encode(input, n);
  const int64_t size = temp_file.tell();
  temp_file.rewind();
  input.rewind();

  // Nothing is coded until decoding the transformed stream has given back
  // the input exactly and consumed every byte of it.
  bool verified = true;
  for (int32_t i = 0; i < n; ++i) {
    int b = take_input();
    int c = decode();
    if (b != c) {
      // Fixed text: the format's own message.
      state.console->print("filter %d failed at %d: %d -> %d, skipping\n",
                  filter_kind_byte(state.kind), i, b, c);
      verified = false;
      break;
    }
  }
  if (verified && size != pulled_count) {
    // Fixed text: the format's own message.
    state.console->print("filter %d reads %d/%d bytes, skipping\n", filter_kind_byte(state.kind),
                pulled_count, static_cast<int>(size));
    verified = false;
  }
  if (verified) {
    check_input_end();
    temp_file.rewind();
    // Fixed text: the format's own message and labels.
    state.console->print("-> %d (%s) ", static_cast<int>(size), filter_kind_label(state.kind));
    stream.put_byte(filter_kind_byte(state.kind));
    state.counter_file_length = n;
    state.counter_stream_length = size > 0 ? size : 1;
    for (int64_t j = 0; j < size; ++j) {
      show_progress(static_cast<int32_t>(j));
      stream.put_byte(temp_file.get());
    }
    state.counter_file_length = state.counter_stream_length = 1;
  } else {
    input.rewind();
    state.kind = FilterKind::none;
    store_plain();
  }
  temp_file.close();
}

bool Filter::take_byte(int& c) {
  c = decode();
  if (c >= 0 && !source_ran_out()) {
    data_checksum.add(c);
    return true;
  }
  data_ended = true;
  return false;
}

void Filter::extract_file(File& output, int32_t n) {
  stated_size = n;
  for (int32_t i = 0; i < n; ++i) {
    int c;
    if (!take_byte(c)) break;
    output.put(c);
    show_progress(i);
  }
  if (unrestorable) return;
  check_stored_checksum();
  // Fixed text: "extracted  ", the format's own message.
  state.console->write(data_ended || checksum_failed ? "damaged    \n" : "extracted  \n");
}

void Filter::check_stored_checksum() {
  if (!data_ended && expected_checksum && data_checksum.value() != *expected_checksum)
    checksum_failed = true;
}

void Filter::compare_file(File& existing, int32_t n, int64_t offset_base) {
  stated_size = n;
  bool differs = false;
  for (int32_t i = 0; i < n; ++i) {
    show_progress(i);
    int a = differs ? -1 : existing.get();
    int b;
    if (!take_byte(b)) break;
    if (a != b && !differs) {
      // Fixed text: the format's own message.
      state.console->print("differ at %lld: file=%d archive=%d\n", static_cast<long long>(offset_base + i), a, b);
      differs = true;
      compare_failed = true;
    }
  }
  check_stored_checksum();
  if (differs) return;
  // Fixed text: "identical  " and "file is longer", the format's own messages.
  if (data_ended || checksum_failed)
    state.console->print("damaged    \n");
  else if (existing.get() < 0)
    state.console->print("identical  \n");
  else {
    state.console->print("file is longer\n");
    compare_failed = true;
  }
}

void Filter::skip_file(int32_t n) {
  stated_size = n;
  for (int32_t i = 0; i < n; ++i) {
    int c;
    if (!take_byte(c)) break;
    show_progress(i);
  }
  check_stored_checksum();
  // Fixed text: the format's own message.
  state.console->print("skipped    \n");
}

}  // namespace kelzo
