# Picks this machine's files for the carver's fixtures, deterministically: a mix of every size
# class, from a few bytes to several MiB, text, programs and already compressed files alike.
#   python3 carver_pick.py DIR MiB
# writes DIR/tree (copies of the files, for file-system images), DIR/files.txt (their paths, one
# a line, for raw archives) and DIR/frames.txt (a quarter as many bytes of files of 16 KiB or
# more, for lz4 frames).
import hashlib
import os
import shutil
import sys

TOPS = ["/usr/share/doc", "/usr/bin", "/usr/lib", "/usr/share/perl5", "/usr/share/locale",
        "/usr/include", "/usr/share/man"]
# Size classes (upper bounds in bytes) and how many files of each per MiB asked for: the small
# ones are many, as in real trees; the last class, of files up to 8 MiB, fills the remaining bytes.
CLASSES = [(64, 3), (512, 3), (4096, 3), (65536, 2), (1 << 20, 0.5), (8 << 20, None)]
FRAME_MIN = 16 << 10  # frames are made of files at least this large


def candidates():
    seen = set()
    for top in TOPS:
        for path, dirs, names in os.walk(top):
            dirs.sort()
            for name in sorted(names):
                full = os.path.join(path, name)
                if os.path.islink(full) or not os.path.isfile(full):
                    continue
                st = os.stat(full)
                if st.st_size == 0 or (st.st_dev, st.st_ino) in seen:
                    continue
                seen.add((st.st_dev, st.st_ino))
                yield full, st.st_size


def rank(path):  # a stable pseudo-random order, the same on every run
    return hashlib.sha1(path.encode()).digest()


def pick(found, total, min_size=1):
    by_class = [[] for _ in CLASSES]
    for path, size in found:
        if size < min_size:
            continue
        for i, (bound, _) in enumerate(CLASSES):
            if size <= bound:
                by_class[i].append((rank(path), path, size))
                break
    for files in by_class:
        files.sort()
    chosen, used = [], 0
    for (bound, per_mib), files in zip(CLASSES, by_class):
        count = len(files) if per_mib is None else round(per_mib * total / (1 << 20))
        for _, path, size in files[:count]:
            if used >= total:
                break
            if per_mib is None and used + size > total and chosen:
                continue  # the filling class keeps to the bytes asked for
            chosen.append(path)
            used += size
    return sorted(chosen)


def main():
    target, mib = sys.argv[1], int(sys.argv[2])
    total = mib << 20
    found = list(candidates())
    tree = os.path.join(target, "tree")
    os.makedirs(tree)
    files = pick(found, total)
    for i, path in enumerate(files):
        # Numbered names in a few directories avoid clashes and keep the tree shallow.
        sub = os.path.join(tree, f"d{i % 37:02d}")
        os.makedirs(sub, exist_ok=True)
        shutil.copyfile(path, os.path.join(sub, f"{i:05d}-{os.path.basename(path)}"))
    with open(os.path.join(target, "files.txt"), "w") as f:
        f.writelines(p + "\n" for p in files)
    with open(os.path.join(target, "frames.txt"), "w") as f:
        f.writelines(p + "\n" for p in pick(found, max(total // 4, 1), FRAME_MIN))


main()
