# Picks this machine's files for the carver's fixtures, deterministically: a mix of every size
# class, from a few bytes to several MiB, text, programs and already compressed files alike.
#   python3 carver_pick.py tree DIR MiB     copies the files into DIR (for file-system images)
#   python3 carver_pick.py list FILE MiB    writes their paths, one a line (for raw archives)
#   python3 carver_pick.py frames FILE MiB  a few larger files, for lz4 frames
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


def pick(total, min_size=1):
    by_class = [[] for _ in CLASSES]
    for path, size in candidates():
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
            chosen.append(path)
            used += size
    return sorted(chosen)


def main():
    mode, target, mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
    total = mib << 20
    if mode == "tree":
        os.makedirs(target)
        for i, path in enumerate(pick(total)):
            # Numbered names keep the tree flat enough and avoid name clashes.
            sub = os.path.join(target, f"d{i % 37:02d}")
            os.makedirs(sub, exist_ok=True)
            shutil.copyfile(path, os.path.join(sub, f"{i:05d}-{os.path.basename(path)}"))
    elif mode == "list":
        with open(target, "w") as f:
            f.writelines(p + "\n" for p in pick(total))
    elif mode == "frames":
        with open(target, "w") as f:
            f.writelines(p + "\n" for p in pick(total, FRAME_MIN))
    else:
        sys.exit("carver_pick: unknown mode " + mode)


main()
