// Writes a stream's content to its file in the output directory, named by the stream's offset.
// The file is created only once the stream has made `min_output` bytes, so streams too short to
// be reported leave nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream_builder.h"

// "<16 uppercase hex digits>.bin"
inline constexpr size_t content_name_size = 16 + 4 + 1;
void content_file_name(uint64_t offset, char (&name)[content_name_size]);

class content_writer final : public content_sink {
  public:
    content_writer(const char* dir, bool force, uint64_t min_output);
    void begin(uint64_t offset);
    void take(const uint8_t* bytes, size_t n, size_t history) override;
    // The stream is reported: true when its whole content is in its file.
    bool finish();
    // The same for a stream that starts at offset rather than where begin() named its file:
    // the file takes the stream's own name.
    bool finish_as(uint64_t offset);
    // The stream is not reported: any file begun for it is removed.
    void abandon();

  private:
    const char* dir_;
    bool force_;
    uint64_t open_at_;
    uint64_t begun_at_ = 0;
    int fd_ = -1;
    bool created_ = false; // the file named by begin() was made by this writer
    uint64_t total_ = 0;
    bool failed_ = false;
    char name_[content_name_size] = {};
    char path_[4096] = {};
};
