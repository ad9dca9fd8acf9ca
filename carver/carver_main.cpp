// carver: finds LZ4 data in a file as compressors write it and reports each stream.
//   carver [--json] [--out DIR] [--force] [--min-output N] [--jobs N] INPUT
// Scans the input once, on several threads when it is a file, reports the streams found as a
// table or as JSON, and writes each stream's decoded content when --out is given.
#include "carver_args.h"
#include "carver_io.h"
#include "content_writer.h"
#include "parallel_scan.h"
#include "progress_line.h"
#include "report.h"

int main(int argc, char** argv) {
    const carver_args args = parse_args(argc, argv);
    input_source src = open_source(args.input);
    if (args.out_dir != nullptr) open_out_dir(args.out_dir);
    content_writer writer(args.out_dir, args.force, args.min_output);
    const scan_options options{args.min_output, args.jobs,
                               args.out_dir != nullptr ? &writer : nullptr};
    progress_start("carver", progress_unit::bytes, src.size != UINT64_MAX ? src.size : 0,
                   "streams");
    const std::vector<carved_stream> streams = scan_input(src, options);
    const uint64_t size = src.seekable && src.size != UINT64_MAX ? src.size : src.pipe_read;
    if (args.json)
        print_json(args, size, streams);
    else
        print_table(args, size, streams);
    finish_output();
    return errors_reported() ? exit_failed : exit_ok;
}
