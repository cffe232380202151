#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Checks what an outside program learns through the installed library against ffprobe,
on files made by the ffmpeg command line (encoders other than the project's own)."""
import json
import os
import re
import subprocess
import sys

inspect, media = sys.argv[1], sys.argv[2]
os.makedirs(media, exist_ok=True)

video = "-f lavfi -i testsrc=size=320x240:rate={rate}:duration={d}"
tone = "-f lavfi -i sine=frequency={f}:sample_rate={sr}:duration={d}"
FOREIGN = {
    "h264_aac.mp4": f"{video.format(rate=25, d=3)} {tone.format(f=440, sr=48000, d=3)} -c:v libx264 -c:a aac",
    "h264_aac.ts": f"{video.format(rate=25, d=3)} {tone.format(f=440, sr=48000, d=3)} -c:v libx264 -c:a aac",
    "vp9_opus.webm": f"{video.format(rate=30, d=2)} {tone.format(f=440, sr=48000, d=2)}"
                     " -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus",
    "mjpeg_pcm.avi": f"{video.format(rate=25, d=2)} {tone.format(f=440, sr=44100, d=2)} -c:v mjpeg -c:a pcm_s16le",
    "mpeg4_mp3.mov": f"{video.format(rate=30000/1001, d=2)} {tone.format(f=440, sr=44100, d=2)}"
                     " -c:v mpeg4 -c:a libmp3lame -timecode 01:00:00:00",
    "two_audio.mkv": f"{video.format(rate=25, d=2)} {tone.format(f=440, sr=44100, d=2)}"
                     f" {tone.format(f=880, sr=22050, d=3)} -map 0 -map 1 -map 2 -c:v mpeg4 -c:a:0 aac -c:a:1 libopus",
    "tone.wav": f"{tone.format(f=440, sr=22050, d=2)} -c:a pcm_s16le",
    "video_only.mp4": f"{video.format(rate=24, d=2)} -c:v libx264",
    "audio_only.m4a": f"{tone.format(f=440, sr=44100, d=2)} -c:a aac",
}
for name, args in FOREIGN.items():
    path = os.path.join(media, name)
    if not os.path.exists(path):
        subprocess.run(f"ffmpeg -nostdin -loglevel error -y {args} '{path}'", shell=True, check=True)

# Broken files: each must give the library error of the detector's put_Filename step.
broken = {}
with open(os.path.join(media, "h264_aac.mp4"), "rb") as whole:
    data = whole.read()
broken["truncated.mp4"] = data[: len(data) // 3]
broken["noise.mkv"] = bytes((i * 7919 + 13) % 251 for i in range(50000))
broken["empty.avi"] = b""
for name, data in broken.items():
    with open(os.path.join(media, name), "wb") as out:
        out.write(data)
missing = os.path.join(media, "missing.mp4")
folder = os.path.join(media, "folder.avi")
os.makedirs(folder, exist_ok=True)

files = [os.path.join(media, n) for n in FOREIGN] + [os.path.join(media, n) for n in broken] + [missing, folder]
lines = subprocess.run([inspect, *files], check=True, capture_output=True, text=True).stdout.splitlines()
reports = {r["file"]: r for r in map(json.loads, lines)}
failures = []


def fail(name, text):
    failures.append(f"{name}: {text}")


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def seconds(stream, fmt):
    if "duration" in stream:
        return float(stream["duration"])
    tag = stream.get("tags", {}).get("DURATION")
    if tag:
        h, m, s = tag.split(":")
        return int(h) * 3600 + int(m) * 60 + float(s)
    return float(fmt["duration"])


for name in FOREIGN:
    path = os.path.join(media, name)
    report = reports[path]
    if "streams" not in report:
        fail(name, f"not inspected: {report}")
        continue
    info = probe(path)
    expected = [s for s in info["streams"] if s["codec_type"] in ("video", "audio")
                and not s.get("disposition", {}).get("attached_pic")]
    got = report["streams"]
    if [s["codec_type"] for s in expected] != [s["type"] for s in got]:
        fail(name, f"stream kinds {[s['type'] for s in got]} != {[s['codec_type'] for s in expected]}")
        continue
    numbers = {"video": 0, "audio": 0}
    for e, g in zip(expected, got):
        frame = 0.04
        if e["codec_type"] == "video":
            num, den = map(int, e["avg_frame_rate"].split("/"))
            frame = den / num
            # a whole rate rounded down: 24 fps is 416,666, read back as 24, not 23
            avg = 10_000_000 // num if den == 1 else round(10_000_000 * den / num)
            checks = {"width": e["width"], "height": e["height"], "bitCount": 24, "fps": 10_000_000 // avg,
                      "avgTimePerFrame": avg}
        else:
            checks = {"rate": int(e["sample_rate"]), "channels": e["channels"], "bits": 16}
        checks["streamNumber"] = numbers[e["codec_type"]]
        numbers[e["codec_type"]] += 1
        for key, value in checks.items():
            if abs(g[key] - value) > (1 if key == "avgTimePerFrame" else 0):
                fail(name, f"stream {e['index']} {key} {g[key]} != {value}")
        length = seconds(e, info["format"])
        if abs(g["length"] / 1e7 - length) > frame:
            fail(name, f"stream {e['index']} length {g['length'] / 1e7} != {length}")

layout = re.compile(r"msg: put_Filename\nHRESULT: [^\n]+ \(0x8[0-9a-f]{7}\)\n\n\n"
                    r"file: source/Clipweave/MediaFile\.cpp\nfunction: ClipweaveLib::MediaFile::initialize\n"
                    r"line: [1-9][0-9]*\n\Z")
for path in [os.path.join(media, n) for n in broken] + [missing, folder]:
    error = reports[path].get("error")
    if error is None or not layout.match(error):
        fail(os.path.basename(path), f"no library error in its layout: {reports[path]}")

# The job through the installed package: four cuts joined at the frame rate of the first of
# the largest pictures (25; the WebM has 30).
combine = os.path.join(os.path.dirname(inspect), "combine")
output = os.path.join(media, "combined.avi")
cuts = [("h264_aac.mp4", 1, 3), ("vp9_opus.webm", 0, 2), ("mjpeg_pcm.avi", 0, 2), ("h264_aac.ts", 0, 1)]
run = subprocess.run([combine, output] + [str(x) for n, a, b in cuts for x in (os.path.join(media, n), a, b)],
                     capture_output=True, text=True)
events = [int(line.split()[1]) for line in run.stdout.splitlines()]
if run.returncode != 0 or events.count(1) != 1 or events.count(0x8001) != 4 or events.count(0x8002) != 4:
    fail("combined.avi", f"status {run.returncode}, events {events}, {run.stderr}")
else:
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_streams", "-of", "json", output],
                         check=True, capture_output=True, text=True).stdout
    streams = json.loads(out)["streams"]
    got = [(s["codec_name"], s.get("width"), s.get("sample_rate"), s.get("channels")) for s in streams]
    if got != [("rawvideo", 320, None, None), ("pcm_s16le", None, "44100", 2)]:
        fail("combined.avi", f"streams {got}")
    if int(streams[0]["nb_read_packets"]) != 7 * 25:
        fail("combined.avi", f"{streams[0]['nb_read_packets']} frames, not {7 * 25}")

for line in failures:
    print(line)
print(f"{len(FOREIGN)} files from other encoders, {len(broken) + 2} broken ones, one combination: "
      f"{'all as ffprobe says' if not failures else str(len(failures)) + ' differences'}")
sys.exit(1 if failures else 0)
