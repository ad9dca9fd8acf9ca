#!/usr/bin/env bash
# The carver's recall on small images and archives from real producers, scored against ground
# truth made without it (bench/carver_eval.sh): every setting must reach the recall target and
# every block found must decode right. With --truth, the same settings' fixtures are made and
# their truth alone is scored, as if a carver had reported it, which must give 100 %; the
# recall run then finds them made. Skipped when the carver (but for --truth), the fixture
# makers or the image tools are missing.
#   carver_recall.sh [--truth] BIN_DIR TOOLS_DIR WORK_DIR
set -euo pipefail

readonly skip=77          # ctest's SKIP_RETURN_CODE for this test
readonly recall_target=95 # percent of the blocks present, as the carver promises
readonly fixture_mib=3    # bytes of files behind each image: seconds, not minutes
# One setting of each kind of producer and layout.
readonly settings='^(squashfs-128k|squashfs-fragments|erofs-lz4|erofs-lz4hc|frames-B4-BD|frames-B6-BX|frames-legacy|raw-64k-default|raw-32k-w2|raw-file-a16|linked-64k)$'

truth=0
[[ $1 == --truth ]] && { truth=1; shift; }
bin_dir=$1 tools=$2 work=$3
root=$(cd "$(dirname "$0")/.." && pwd)
((truth)) || [[ -x $bin_dir/carver ]] ||
    { echo "carver_recall: skipped, carver is not built (it needs liblz4)"; exit $skip; }
for tool in mksquashfs mkfs.erofs lz4; do
    command -v "$tool" >/dev/null ||
        { echo "carver_recall: skipped, no $tool (apt-get install squashfs-tools erofs-utils lz4)"; exit $skip; }
done
[[ -e $tools/embed_frames && -e $tools/liblz4_capture.so ]] ||
    { echo "carver_recall: skipped, the fixture makers are not built (they need libxxhash-dev)"; exit $skip; }

common=(--tools "$tools" --work "$work" --size "$fixture_mib" --no-plain --no-speed
        --only "$settings")
if ((truth)); then
    exec "$root/bench/carver_eval.sh" "${common[@]}" --self-check --require 100
fi
exec "$root/bench/carver_eval.sh" "${common[@]}" --bin "$bin_dir" --require "$recall_target"
