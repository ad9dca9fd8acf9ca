// Writing stream content: the file opens late, from the history the builder keeps, and a write
// that fails marks the stream's file as not written, and the run as failed.
#include "content_writer.h"

#include <cinttypes>
#include <cstdio>
#include <unistd.h>

#include "carver_io.h"
#include "lz4_rules.h"

void content_file_name(uint64_t offset, char (&name)[content_name_size]) {
    std::snprintf(name, sizeof name, "%016" PRIX64 ".bin", offset);
}

content_writer::content_writer(const char* dir, bool force, uint64_t min_output)
    : dir_(dir), force_(force),
      // The bytes made before the file opens must still be in the builder's history.
      open_at_(min_output < lz4_dictionary_size ? min_output : lz4_dictionary_size) {}

void content_writer::begin(uint64_t offset) {
    begun_at_ = offset;
    created_ = false;
    fd_ = -1;
    total_ = 0;
    failed_ = false;
    content_file_name(offset, name_);
    std::snprintf(path_, sizeof path_, "%s/%s", dir_, name_);
}

void content_writer::take(const uint8_t* bytes, size_t n, size_t history) {
    if (!failed_ && fd_ < 0 && total_ + n >= open_at_) {
        fd_ = create_out_file(dir_, name_, force_);
        created_ = fd_ >= 0;
        failed_ = fd_ < 0 || total_ > history ||
                  !write_out(fd_, bytes - total_, static_cast<size_t>(total_), path_);
    }
    if (!failed_ && fd_ >= 0) failed_ = !write_out(fd_, bytes, n, path_);
    total_ += n;
}

bool content_writer::finish() {
    if (!failed_ && fd_ < 0) {
        fd_ = create_out_file(dir_, name_, force_); // a stream that made nothing
        created_ = fd_ >= 0;
        failed_ = fd_ < 0;
    }
    if (fd_ >= 0 && !close_out(fd_, path_)) failed_ = true;
    fd_ = -1;
    return !failed_;
}

bool content_writer::finish_as(uint64_t offset) {
    const bool written = finish();
    if (offset == begun_at_) return written;
    char name[content_name_size];
    content_file_name(offset, name);
    char path[sizeof path_];
    std::snprintf(path, sizeof path, "%s/%s", dir_, name);
    if (written && move_out_file(path_, path, force_)) return true;
    // No file is left under a name that no stream has.
    if (created_) ::unlink(path_);
    return false;
}

void content_writer::abandon() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_);
    fd_ = -1;
}
