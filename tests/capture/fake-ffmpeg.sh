#!/bin/bash
# Stands in for ffmpeg in the engine's tests: logs each run as
# "<pid> <arguments>" and does just enough of each kind of run.
# A run asked to be held waits, logged in .held, for the byte that releases
# it and is a run like any other from then on; one never released leaves
# nothing. It says it is held as the front end does, unless FAKE_HELD_MUTE
# (a run whose hold did not take). FAKE_HELD_DIE: a held run dies while it
# waits; FAKE_HELD_SAYS: a line it writes to standard error while it waits,
# as the front end does; FAKE_HELD_AUDIO_FAILS: a held sound run fails once
# released, as one whose device went away while it was held.
held=""
if [ -n "$SCREENRECORD_HOLD" ]; then
    held=1
    echo "$$" >> "$FAKE_FFMPEG_LOG.held"
    [ -n "$FAKE_HELD_DIE" ] && exit 1
    [ -n "$FAKE_HELD_SAYS" ] && echo "$FAKE_HELD_SAYS" >&2
    [ -z "$FAKE_HELD_MUTE" ] && echo "ffmpeg front end: held until released" >&2
    IFS= read -r -n1 go || exit 0
    [ "$go" = r ] || exit 0
fi
# A look at a file the engine wrote, logged apart: whether it opens, its
# streams, and its length where the frames are known (a join's is its
# pieces'). A file cut off does not open.
if [ $# -eq 4 ] && [ "$3" = -i ]; then
    echo "$$ $*" >> "$FAKE_FFMPEG_LOG.checked"
    f="$4"
    if [ ! -s "$f" ] || grep -q '^partial' "$f"; then
        echo "$f: Invalid data found when processing input" >&2; exit 1
    fi
    n=1; grep -q '^joined in' "$f" && n=$(grep -c "^file '" "$f")
    d="N/A"
    [ -n "$FAKE_VIDEO_FRAMES" ] && d=$(awk -v s="$(( n * FAKE_VIDEO_FRAMES ))" \
        'BEGIN { s /= 30; printf "%02d:%02d:%05.2f", s / 3600, (s % 3600) / 60, s - 60 * int(s / 60) }')
    echo "Input #0, matroska,webm, from '$f':" >&2
    echo "  Duration: $d, start: 0.000000, bitrate: N/A" >&2
    echo "  Stream #0:0: Video: h264" >&2
    grep -q "^merged -i [^ ]* -c copy" "$f" || echo "  Stream #0:1: Audio: pcm_s16le" >&2
    echo "At least one output file must be specified" >&2
    exit 1
fi
echo "$$ $*" >> "$FAKE_FFMPEG_LOG"
args=("$@")
last="${args[${#args[@]}-1]}"
case " $* " in
*" -i pipe:0 "*)
    # The recording's sound encoder: takes all it is given, then writes.
    bytes=$(wc -c)
    echo "encoded $bytes bytes" > "$last"
    echo "$bytes" >> "$FAKE_FFMPEG_LOG.encoded"
    exit 0 ;;
*" -list_devices true "*)
    t="[AVFoundation indev @ 0x7fb1]"
    printf '%s\n' "$t AVFoundation video devices:" "$t [0] FaceTime HD Camera" \
        "$t [1] Capture screen 0" "$t AVFoundation audio devices:" "$t [0] MR-InputDevice" \
        "$t [1] BlackHole 2ch" "$t [2] External Microphone (USB)" "$t [3] MacBook Pro Microphone" >&2
    exit 1 ;;
*" -f null - "*)
    # A look at a piece left behind: it has sound unless it is a merge of a
    # picture alone.
    echo "  Stream #0:0: Video: h264" >&2
    grep -q "^merged -i [^ ]* -c copy" "${args[2]}" || echo "  Stream #0:1: Audio: pcm_s16le" >&2
    [ -n "$FAKE_VIDEO_FRAMES" ] && echo "frame=  $FAKE_VIDEO_FRAMES fps=0.0 q=-1.0 Lsize=N/A" >&2
    exit 0 ;;
*" -f concat "*)
    # The list is the input that follows the format.
    list=""
    for ((k = 0; k < ${#args[@]} - 1; ++k)); do
        [ "${args[k]}" = concat ] && { list="${args[k + 2]}"; break; }
    done
    [ -n "$FAKE_CONCAT_FAIL" ] && { echo "$last: No space left on device" >&2; exit 1; }
    # The disk fills as the file's index is written: ffmpeg says so and
    # still exits 0, the file cut off.
    if [ -n "$FAKE_TRAILER_FAIL" ]; then
        echo "partial" > "$last"
        echo "Error writing trailer of $last: No space left on device" >&2; exit 0
    fi
    # A join that takes a picture part as recorded, and cannot read it.
    if [ -n "$FAKE_PART_JOIN_FAIL" ] && grep -q "^file 'TmpRec" "$list"; then
        echo "TmpRec: Invalid data found when processing input" >&2; exit 1
    fi
    if [ -n "$FAKE_CONCAT_HANG" ]; then
        echo "partial" > "$last"
        trap 'exit 255' TERM
        while true; do sleep 0.05; done
    fi
    if [ -n "$FAKE_CONCAT_SLOW" ]; then # a long recording: slow, but writing all along
        for i in $(seq 1 12); do echo "part $i" >> "$last"; sleep 0.2; done
    fi
    # Like ffmpeg, a join fails on a listed segment that is not there.
    while read -r word name; do
        name="${name//\'/}"
        [ "$word" = file ] && [ ! -s "$name" ] && { echo "$name: No such file or directory" >&2; exit 1; }
    done < "$list"
    { echo "joined in $PWD"; cat "$list"; } > "$last" || exit 1
    exit 0 ;;
*" -c copy "*)
    # Parts that will not merge (damaged, say): the merge runs numbered in
    # FAKE_MERGE_FAIL, counted from 1, fail.
    n=$(grep -c -- " -c copy " "$FAKE_FFMPEG_LOG")
    if [[ " $FAKE_MERGE_FAIL " == *" $n "* ]]; then
        echo "$last: Invalid data found when processing input" >&2; exit 1
    fi
    # A long segment's merge: its file half-written, held while the file
    # FAKE_MERGE_HOLD names is there; each merge's output is logged at its end.
    if [ -n "$FAKE_MERGE_HOLD" ]; then
        echo "$$" >> "$FAKE_FFMPEG_LOG.merge"
        echo "partial" > "$last"
        while [ -e "$FAKE_MERGE_HOLD" ]; do sleep 0.05; done
    fi
    if [ -n "$FAKE_MERGE_SLOW" ]; then # a long segment: slow, but writing all along
        for i in $(seq 1 12); do echo "part $i" >> "$last"; sleep 0.2; done
    fi
    echo "merged ${args[*]}" > "$last"
    echo "$last" >> "$FAKE_FFMPEG_LOG.merged"
    [ -n "$FAKE_VIDEO_FRAMES" ] && echo "frame=  $FAKE_VIDEO_FRAMES fps=0.0 q=-1.0 Lsize=N/A" >&2
    exit 0 ;;
esac
if [ "$last" = "-hide_banner" ]; then
    echo "  Stream #0:0: Video: rawvideo (UYVY / 0x59565955), uyvy422, 3840x2160, 1000k tbr" >&2
    exit 1
fi
# A recording: the screen part or the sound part.
kind=video; [[ " $* " == *" -c:a "* ]] && kind=audio
echo "$$" >> "$FAKE_FFMPEG_LOG.$kind"
if [ "$kind" = audio ] && { [ -n "$FAKE_AUDIO_FAIL" ] || { [ -n "$held" ] && [ -n "$FAKE_HELD_AUDIO_FAILS" ]; }; }; then
    echo "Input/output error" >&2; exit 1
fi
if [ "$kind" = video ] && [ -n "$FAKE_VIDEO_FAIL" ]; then
    echo "Invalid device index" >&2; exit 1
fi
echo "$kind data" > "$last"
# As ffmpeg says once every input is open; FAKE_AUDIO_OPENS_AFTER delays it
# for the sound (or, "never", leaves it unsaid). Each is logged when it is.
if [ "$kind" = audio ] && [ -n "$FAKE_AUDIO_OPENS_AFTER" ]; then
    if [ "$FAKE_AUDIO_OPENS_AFTER" != never ]; then
        sleep "$FAKE_AUDIO_OPENS_AFTER"
        date +%s.%N >> "$FAKE_FFMPEG_LOG.opened"
        echo "Press [q] to stop, [?] for help" >&2
    fi
else
    echo "Press [q] to stop, [?] for help" >&2
fi
[ "$kind" = video ] && date +%s.%N >> "$FAKE_FFMPEG_LOG.videostart"
# While it records it reports its progress, as ffmpeg does; FAKE_STALL_AFTER:
# the screen's run (or FAKE_STALL_KIND's) goes quiet after that many reports,
# as one stopped.
reports=0
report() {
    reports=$((reports + 1))
    if [ "$kind" = "${FAKE_STALL_KIND:-video}" ] && [ -n "$FAKE_STALL_AFTER" ] && [ "$reports" -gt "$FAKE_STALL_AFTER" ]; then
        return
    fi
    echo "size=N/A time=00:00:0$reports.00 bitrate=N/A speed=1x" >&2
}
if [ "$kind" = audio ] && [ -n "$FAKE_AUDIO_HANG" ]; then
    [ "$FAKE_AUDIO_HANG" = hard ] && trap '' TERM
    while true; do report; sleep 0.3; done
fi
while true; do
    read -r -t 0.3 -n1 q
    [ $? -gt 128 ] || break
    report
done
# The screen capture's last progress line, with the frames it wrote (a
# merge's too, above).
[ "$kind" = video ] && [ -n "$FAKE_VIDEO_FRAMES" ] && echo "frame=  $FAKE_VIDEO_FRAMES fps=30 q=-1.0 Lsize=N/A" >&2
exit 0
