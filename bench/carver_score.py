# Scores one carver run against a fixture's ground truth, or counts its streams on plain data,
# and prints the table of bench/carver_eval.sh.
#   carver_score.py recall NAME MANIFEST DECODED JSON OUTDIR MIN_OUTPUT MISSES  -> one TSV row
#   carver_score.py plain NAME INPUT JSON REPRODUCE MISSES                     -> one TSV row
#   carver_score.py table ROWS                                                 -> the table
#   carver_score.py oracle MANIFEST DECODED INPUT OUTDIR MIN_OUTPUT  -> the truth as a report
#   carver_score.py require ROWS PERCENT     exit 1 if a recall row is below PERCENT or wrong,
#                                            or a run left its output files misnamed
import bisect
import json
import mmap
import os
import subprocess
import sys

MIB = 1 << 20
EXAMPLES = 4  # offsets listed for each kind of miss
# A block that liblz4 writes again from its decoded bytes is taken as real only with at least
# this many matches: with few, the decoded bytes hold no other repeats, and any parse of them is
# the one a compressor would write.
PROOF_MATCHES = 16


def load_truth(manifest):
    blocks = []
    with open(manifest) as f:
        for line in f:
            if not line.startswith("#"):
                off, comp, dec, at, stream = map(int, line.split())
                blocks.append((off, comp, dec, at, stream))
    return blocks


def mapped(path):
    with open(path, "rb") as f:
        if os.fstat(f.fileno()).st_size == 0:
            return b""
        return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)


def reported_blocks(doc):
    """Every reported block: offset -> (compressed, decoded, stream index, position in the
    stream's output), and the sorted starts and ends for overlap questions."""
    by_offset, spans = {}, []
    for s, stream in enumerate(doc["streams"]):
        pos = 0
        for b in stream["blocks"]:
            by_offset.setdefault(b["offset"], []).append((b["compressed"], b["decoded"], s, pos))
            spans.append((b["offset"], b["offset"] + b["compressed"], s))
            pos += b["decoded"]
    spans.sort()
    return by_offset, spans


def describe(data, off):
    """The bytes around a place in the input, for the notes: 8 before, 8 from it."""
    return f"before {bytes(data[max(0, off - 8):off]).hex()} at {bytes(data[off:off + 8]).hex()}"


def recall(name, manifest, decoded, report, out_dir, min_output, misses_path):
    truth = load_truth(manifest)
    doc = json.load(open(report))
    image = mapped(doc["input"])
    dec = mapped(decoded)
    by_offset, spans = reported_blocks(doc)
    starts = [s[0] for s in spans]
    files = {}

    def stream_file(s):
        if s not in files:
            path = os.path.join(out_dir, doc["streams"][s].get("file") or "")
            files[s] = mapped(path) if os.path.isfile(path) else None
        return files[s]

    present = exact = right = 0
    kinds = {}

    def miss(kind, text):
        kinds.setdefault(kind, []).append(text)

    for off, comp, size, at, _ in truth:
        if size < min_output:
            continue
        present += 1
        here = f"0x{off:x} ({comp} -> {size})"
        match = [r for r in by_offset.get(off, []) if r[0] == comp]
        if not match:
            other = by_offset.get(off)
            if other:
                miss("same start, other end", f"{here}: reported {other[0][0]} -> {other[0][1]}")
                continue
            # a reported block that covers this one's start or reaches into it
            i = bisect.bisect_left(starts, off + comp) - 1
            cover = next((spans[j] for j in range(i, max(-1, i - 64), -1) if spans[j][1] > off),
                         None)
            if cover:
                miss("overlapped, other start", f"{here}: reported 0x{cover[0]:x}..0x{cover[1]:x}")
            else:
                miss("not reported", f"{here}: {describe(image, off)}")
            continue
        exact += 1
        c, d, s, pos = match[0]
        content = stream_file(s)
        want = dec[at:at + size]
        if d == size and content is not None and content[pos:pos + size] == want:
            right += 1
        elif content is None:
            miss("no output file", here)
        else:
            miss("wrong content", f"{here}: reported {d} bytes at {pos} of its stream")

    # A stream's file is its blocks' decoded bytes, no more and no less.
    for i, stream in enumerate(doc["streams"]):
        content = stream_file(i)
        if content is not None and len(content) != stream["decoded"]:
            miss("output file of another size",
                 f"0x{stream['offset']:x}: {len(content)} bytes, {stream['decoded']} reported")

    # The output directory holds each reported stream's file, named by the stream's offset,
    # and nothing else.
    named = set()
    for stream in doc["streams"]:
        want = f"{stream['offset']:016X}.bin"
        named.add(want)
        if stream.get("file") != want:
            miss("file misnamed or not given", f"0x{stream['offset']:x}: {stream.get('file')}")
    for extra in sorted(set(os.listdir(out_dir)) - named):
        miss("file no stream names", extra)
    file_faults = len(kinds.get("file misnamed or not given", [])) + \
        len(kinds.get("file no stream names", []))

    # Reported streams that cover no block of the truth: chance finds inside the fixture.
    truth_starts = [t[0] for t in truth]
    unmatched = []
    for stream in doc["streams"]:
        lo, hi = stream["offset"], stream["offset"] + stream["span"]
        i = bisect.bisect_left(truth_starts, lo)
        if not (i < len(truth) and truth[i][0] < hi):
            unmatched.append(f"0x{lo:x} span {stream['span']} -> {stream['decoded']} "
                             f"({stream['layout']})")
    if unmatched:
        kinds["streams on no block"] = unmatched

    with open(misses_path, "a") as f:
        f.write(f"\n{name} at --min-output {min_output}: {present} present, {exact} exact, "
                f"{right} right\n")
        for kind, items in kinds.items():
            f.write(f"  {kind}: {len(items)}\n")
            for text in items[:EXAMPLES]:
                f.write(f"    {text}\n")
    pct = 100.0 * right / present if present else 100.0
    print(f"recall\t{name}\t{min_output}\t{present}\t{exact}\t{right}\t{pct:.1f}")
    if file_faults:
        print(f"files\t{name}\t{min_output}\t{file_faults}")


def plain(name, input_path, report, reproduce, misses_path):
    """False streams on data that holds no LZ4 on purpose. A stream is real, and not counted,
    when it is a frame whose checksums hold or when liblz4 compresses its blocks' decoded bytes
    back to exactly those blocks, with PROOF_MATCHES matches or more among them. Streams whose
    bytes occur at other places too are listed with the number of places, for a reader to
    judge."""
    doc = json.load(open(report))
    data = mapped(input_path)
    mib = doc["size"] / MIB
    streams = doc["streams"]
    query = "".join(f"{b['offset']} {b['compressed']}\n" for s in streams for b in s["blocks"]
                    if not b.get("stored"))
    answers = {}
    if query:
        out = subprocess.run([reproduce, input_path], input=query, capture_output=True,
                             text=True, check=True).stdout
        for line in out.splitlines():
            off, comp, how, *found = line.split()
            answers[(int(off), int(comp))] = (how, int(found[0]) if found else 0)
    # Where the corpus's files begin, where its maker wrote them down: finds are named by file.
    starts, names = [], []
    if os.path.isfile(input_path + ".files"):
        for line in open(input_path + ".files"):
            at, path = line.rstrip("\n").split(" ", 1)
            starts.append(int(at))
            names.append(path)

    def source(off):
        i = bisect.bisect_right(starts, off) - 1
        return f" in {names[i]}+0x{off - starts[i]:x}" if i >= 0 else ""

    real, false, weak, repeated = [], [], [], []
    for s in streams:
        hows = [answers.get((b["offset"], b["compressed"]), ("no", 0)) for b in s["blocks"]]
        made = [h for h in hows if h[0] not in ("no", "undecodable", "outside")]
        proof = sum(m for _, m in made)
        span = bytes(data[s["offset"]:s["offset"] + s["span"]])
        places, at, where = 0, -1, []
        while places < 10:
            at = data.find(span, at + 1)
            if at < 0:
                break
            places += 1
            where.append(source(at))
        text = (f"0x{s['offset']:x} span {s['span']} -> {s['decoded']} {s['layout']} "
                f"blocks {len(s['blocks'])} at {places} places{''.join(where[:3])}")
        if s["layout"] in ("frame", "legacy") and s.get("checksums") == "ok":
            real.append(text + ", checksums ok")
        elif made and proof >= PROOF_MATCHES:
            real.append(text + f", liblz4 {made[0][0]} writes it, {proof} matches")
        else:
            false.append(text)
            if made:
                weak.append(text + f", liblz4 {made[0][0]} writes it but with {proof} matches")
            if places > 1:
                repeated.append(text)
    with open(misses_path, "a") as f:
        f.write(f"\n{name} at --min-output {doc['min_output']}: {len(streams)} streams, "
                f"{len(real)} real LZ4, {len(false)} false, of which {len(weak)} liblz4 writes "
                f"too with fewer than {PROOF_MATCHES} matches and {len(repeated)} occur at "
                f"several places\n")
        for kind, items, limit in (("real", real, 20), ("false, weak", weak, 8),
                                   ("false, repeated", repeated, 20), ("false", false, 8)):
            for text in items[:limit]:
                f.write(f"    {kind}: {text}\n")
    print(f"plain\t{name}\t{doc['min_output']}\t{len(streams)}\t{len(real)}\t{len(false)}\t"
          f"{len(false) / mib:.3f}\t{mib:.0f}")


def table(rows_path):
    rows = [line.rstrip("\n").split("\t") for line in open(rows_path) if line.strip()]
    # Each setting's rows together, the smaller --min-output first, in the order run.
    first = {}
    for r in rows:
        first.setdefault(r[1], len(first))
    rows.sort(key=lambda r: (first[r[1]], int(r[2]) if r[0] != "speed" else 0))
    recall_rows = [r for r in rows if r[0] == "recall"]
    plain_rows = [r for r in rows if r[0] == "plain"]
    speed_rows = [r for r in rows if r[0] == "speed"]
    if recall_rows:
        print(f"{'producer and setting':32} {'min-out':>7} {'present':>8} {'exact':>8} "
              f"{'right':>8} {'recall %':>8}")
        for _, name, mo, present, exact, right, pct in recall_rows:
            print(f"{name:32} {mo:>7} {present:>8} {exact:>8} {right:>8} {pct:>8}")
    if plain_rows:
        print(f"\n{'plain data':32} {'min-out':>7} {'MiB':>8} {'streams':>8} {'real':>8} "
              f"{'false':>8} {'false/MiB':>9}")
        for _, name, mo, streams, real, false, per, mib in plain_rows:
            print(f"{name:32} {mo:>7} {mib:>8} {streams:>8} {real:>8} {false:>8} {per:>9}")
    if speed_rows:
        print(f"\n{'speed (MB/s, medians)':32} {'cat':>8} {'1 job':>8} {'4 jobs':>8} "
              f"{'1/cat':>7} {'4/1':>7}  same report")
        for _, name, cat, one, four, same in speed_rows:
            c, o, f = float(cat), float(one), float(four)
            print(f"{name:32} {c:8.0f} {o:8.0f} {f:8.0f} {o / c:7.2f} {f / o:7.2f}  {same}")


def oracle(manifest, decoded, input_path, out_dir, min_output):
    """The truth written as the carver's report and output files: the harness's own check,
    which must score every block found and right."""
    dec = mapped(decoded)
    streams = {}
    for off, comp, size, at, stream in load_truth(manifest):
        streams.setdefault(stream, []).append((off, comp, size, at))
    report = []
    for blocks in streams.values():
        total = sum(b[2] for b in blocks)
        if total < min_output:
            continue
        off = blocks[0][0]
        name = f"{off:016X}.bin"
        with open(os.path.join(out_dir, name), "wb") as f:
            for _, _, size, at in blocks:
                f.write(dec[at:at + size])
        report.append({"offset": off, "offset_hex": f"0x{off:016x}",
                       "span": blocks[-1][0] + blocks[-1][1] - off, "decoded": total,
                       "layout": "raw", "complete": True, "checksums": None, "file": name,
                       "blocks": [{"offset": o, "compressed": c, "decoded": d, "stored": False}
                                  for o, c, d, _ in blocks]})
    json.dump({"input": input_path, "size": os.path.getsize(input_path),
               "min_output": min_output, "streams": report}, sys.stdout)


def require(rows_path, percent):
    """A row fails when its recall is under the bound or when a block found exactly was not
    decoded right: a wrong decode is never acceptable."""
    failed = False
    for line in open(rows_path):
        r = line.rstrip("\n").split("\t")
        if r[0] == "files":
            print(f"{r[1]}: {r[3]} output files misnamed, missing or extra", file=sys.stderr)
            failed = True
            continue
        if r[0] != "recall":
            continue
        name, present, exact, right, pct = r[1], int(r[3]), int(r[4]), int(r[5]), float(r[6])
        if pct < percent or right < exact:
            print(f"{name}: recall {pct} % (at least {percent} wanted), "
                  f"{exact - right} of {exact} exact blocks decoded wrong", file=sys.stderr)
            failed = True
    return not failed


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "recall":
        name, manifest, decoded, report, out_dir, min_output, misses = args
        recall(name, manifest, decoded, report, out_dir, int(min_output), misses)
    elif mode == "plain":
        plain(*args)
    elif mode == "oracle":
        manifest, decoded, input_path, out_dir, min_output = args
        oracle(manifest, decoded, input_path, out_dir, int(min_output))
    elif mode == "require":
        sys.exit(0 if require(args[0], float(args[1])) else 1)
    elif mode == "table":
        table(*args)
    else:
        sys.exit("carver_score: unknown mode " + mode)


main()
