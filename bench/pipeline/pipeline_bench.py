#!/usr/bin/env python3
"""Side-by-side pipeline benchmark: tsrecord next to the ffmpeg and GStreamer commands that do the
same job (MJPEG camera in, label, one picture in ten, x264 at 800 kbit/s, MP4 out).

Every consumer records the same clip from pipeline_clip_server on 127.0.0.1 (testsrc2, picture
number stamped along the bottom, JPEG q 5, 25 pictures a second). The encode probe, preloaded
into each consumer, logs the number of every picture that reaches x264 and when.

  pipeline_bench.py [--own-size] [--every N] table [--sizes 320x240,640x480] [--seconds 60]
                           [--rounds 2]
  pipeline_bench.py scale  [--size 320x240] [--warmup 30] [--window 60] [--cores 0,1] [--start N]
                           (--consumers may name tsrecord-many: one process, --config)
  pipeline_bench.py intake [--seconds 20]

table:  CPU ms per camera picture (and the share of it spent after SIGINT, flushing the
        encoder), peak RSS, frames written, frames out of the encoder by the stop, distinct
        pictures, lag growth at the encoder's output, latency camera send -> encoder input
        (median, p99) and the ratios to each peer; the consumers take turns, round after round,
        and each figure is the median of the rounds.
scale:  the largest number of cameras (one process each, or one tsrecord-many for all) that
        the cores carry in real time. Rule: x264 holds pictures before it encodes them (the
        peers' look-ahead of 40 is 16 s at one picture in ten), so a short run's work is mostly
        done at the flush after SIGINT, where nothing is measured. A trial is therefore a
        warm-up longer than that delay, then a window; a camera counts as in real time only on
        what came out of its encoder inside the window (>= --min-out of the pictures due, lag
        growth < --lag-limit). CPU per picture is sampled over the window (/proc); the flush's
        CPU is reported apart.
intake: pictures a second taken from a camera that sends as fast as it is read.
Needs a build with the benchmarks (build/bin/pipeline_clip_server, build/lib/encode_probe.so).
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FPS = 25
EVERY = 10
CLIP_SECONDS = 160  # longer than any run, so the stamped numbers (12 bits) never wrap
FONT = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"
CONSUMERS = ("tsrecord", "ffmpeg", "gst")
# Also known to --consumers: "ffmpeg-same" (ffmpeg given the x264 settings tsrecord's encoder
# chooses for the job: the like-for-like row) and "tsrecord@BUILD" (tsrecord of another build
# folder, to compare two commits side by side in one run).
OWN_SIZE = False  # --own-size: every consumer records the camera's own size


class Paths:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.tsrecord = os.path.join(self.build, "bin", "tsrecord")
        self.server = os.path.join(self.build, "bin", "pipeline_clip_server")
        self.probe = os.path.join(self.build, "lib", "encode_probe.so")
        self.modules = os.path.join(self.build, "modules")
        self.cache = os.path.join(self.build, "bench-pipeline")
        for p in (self.tsrecord, self.server, self.probe):
            if not os.path.exists(p):
                sys.exit(f"pipeline_bench: {p} is missing (build with the benchmarks first)")


def stamp_filter(width, height):
    """ffmpeg filters that draw the picture number n as 16 blocks along the bottom: 12 bits of
    n, then 4 bits of the sum of its nibbles (what encode_probe.c reads back)."""
    strip, block = height // 15, width // 16
    check = "mod(mod(n,16)+mod(floor(n/16),16)+floor(n/256),16)"
    f = [f"drawbox=x=0:y={height - strip}:w={width}:h={strip}:color=black:t=fill"]
    for i in range(16):
        bit = f"mod(floor(n/{2 ** i}),2)" if i < 12 else f"mod(floor(({check})/{2 ** (i - 12)}),2)"
        f.append(f"drawbox=x={i * block}:y={height - strip}:w={block}:h={strip}:color=white:"
                 f"t=fill:enable='{bit}'")
    return ",\n".join(f)


def read_stamp(gray, width, height, offset, picture=None):
    """The number stamped in one 8-bit picture at offset, or -1 (the probe's rule). picture: the
    camera's size "WxH"; its stamp is looked for first where the letterbox puts it (the picture
    fitted into the frame, centred), then at the frame's bottom (a stretched picture)."""
    if picture:
        pw, ph = map(int, picture.split("x"))
        fw, fh = width, height
        if pw * height >= ph * width:
            fh = (ph * width + pw // 2) // pw
        else:
            fw = (pw * height + ph // 2) // ph
        if (fw, fh) != (width, height):
            n = _read_stamp_area(gray, width, offset + (height - fh) // 2 * width + (width - fw) // 2,
                                 fw, fh)
            if n >= 0:
                return n
    return _read_stamp_area(gray, width, offset, width, height)


def _read_stamp_area(gray, stride, offset, width, height):
    strip, block = height // 15, width // 16
    cy, r = height - strip // 2, min(strip, block) // 4
    value = 0
    for i in range(16):
        cx = i * block + block // 2
        total = 0
        for y in range(cy - r, cy + r + 1):
            row = offset + y * stride
            total += sum(gray[row + cx - r:row + cx + r + 1])
        if total // ((2 * r + 1) ** 2) >= 128:
            value |= 1 << i
    number, check = value & 0xFFF, value >> 12
    return number if ((number & 15) + ((number >> 4) & 15) + (number >> 8)) & 15 == check else -1


def make_clip(paths, size):
    os.makedirs(paths.cache, exist_ok=True)
    clip = os.path.join(paths.cache, f"clip-{size}-{CLIP_SECONDS}s.mjpeg")
    if os.path.exists(clip):
        return clip
    width, height = map(int, size.split("x"))
    script = os.path.join(paths.cache, f"stamp-{size}.txt")
    with open(script, "w") as f:
        f.write(stamp_filter(width, height))
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={size}:rate={FPS}", "-frames:v", str(CLIP_SECONDS * FPS),
                    "-filter_script:v", script, "-q:v", "5", "-f", "mjpeg", clip + ".part"],
                   check=True)
    os.rename(clip + ".part", clip)
    return clip


def bit_rate(size):
    """The job's bit rate: 800 kbit/s at 320x240, or at the camera's own size (--own-size) the
    same scaled with the pixel count up to 8 Mbit/s (tsrecord's default for that size)."""
    if not OWN_SIZE:
        return 800000
    width, height = map(int, size.split("x"))
    return min(8000000, 800000 * width * height // 76800)


# tsrecord's encoder settings that every effort level shares (the Media Foundation layer's
# H.264 encoder), and its rule for the level: from the bits a pixel at the picture rate the
# encoder sees, and the pixel rate. The like-for-like row gives ffmpeg the same; the table
# checks it against the options x264 wrote into both files.
OUR_X264_COMMON = ("cabac=1:8x8dct=1:ref=3:b-pyramid=normal:weightb=1:deblock=0,0:"
                   "rc-lookahead=5:sync-lookahead=0:bframes=3")
OUR_X264_LEVELS = [("ultrafast", "weightp=1:chroma-qp-offset=-2"),
                   ("superfast", "weightp=1:chroma-qp-offset=-2"),
                   ("veryfast", "weightp=1:chroma-qp-offset=-2"),
                   ("faster", "weightp=1:chroma-qp-offset=-2"),
                   ("fast", "weightp=1"),
                   ("medium", "weightp=2:aq-mode=0")]


def our_x264(width, height, rate, fps):
    """(preset, x264-params) as tsrecord's encoder chooses them for this output."""
    pixels = width * height
    bpp, pixel_rate = rate / (fps * pixels), pixels * fps
    level = (0 if bpp >= 4 else 1 if bpp >= 1.5 else 5 if pixel_rate <= 640 * 480 * 25
             else 3 if pixel_rate <= 1920 * 1080 * 12.5 else 2)
    threads = 2 if pixel_rate > 1280 * 720 * 12.5 else 1
    preset, params = OUR_X264_LEVELS[level]
    return preset, (f"{OUR_X264_COMMON}:{params}:threads={threads}" +
                    (":sliced-threads=1" if threads > 1 else ""))


_HELP = {}


def tool_help(binary):
    """The tool's --help text (once per binary): what options an older build takes."""
    if binary not in _HELP:
        _HELP[binary] = subprocess.run([binary, "--help"], capture_output=True,
                                       text=True).stdout
    return _HELP[binary]


def command(paths, consumer, url, out, size):
    """The consumer's command line: the same job for each of them: at 320x240 (the camera's
    picture scaled down), or with --own-size at the camera's own size, the label scaled with
    the height as tsrecord scales its default."""
    scaled = size != "320x240" and not OWN_SIZE
    width, height = map(int, size.split("x")) if OWN_SIZE else (320, 240)
    rate = bit_rate(size)
    pad, px, pt = round(10 * height / 240), round(16 * height / 240), round(12 * height / 240)
    if consumer == "tsrecord" or consumer.startswith("tsrecord@"):
        p = paths if consumer == "tsrecord" else Paths(consumer.split("@", 1)[1])
        argv = [p.tsrecord, "--registry-free", "--modules", p.modules, "--url", url,
                "--label", "Tessaro", "--every", str(EVERY)]
        # Builds from before the size and bit-rate options record 320x240 at 800 kbit/s.
        if "--size" in tool_help(p.tsrecord) or OWN_SIZE or rate != 800000:
            argv += ["--size", "camera" if OWN_SIZE else "320x240", "--bitrate", str(rate)]
        return argv + [out]
    if consumer in ("ffmpeg", "ffmpeg-same"):
        vf = (("scale=320:240," if scaled else "") +
              f"drawtext=fontfile={FONT}:text=Tessaro:x={pad}:y={pad}:fontsize={px}:"
              f"fontcolor=white:box=1:boxcolor=black,select='not(mod(n\\,{EVERY}))'")
        same = []
        if consumer == "ffmpeg-same":
            # tsrecord's encoder: its preset and settings, a key frame once a second of picture
            # time (an IDR), x264's own interval otherwise.
            preset, params = our_x264(width, height, rate, FPS / EVERY)
            same = ["-preset", preset, "-x264-params", params, "-forced-idr", "1",
                    "-force_key_frames", "expr:gte(t,prev_forced_t+1)"]
        return ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "mpjpeg",
                "-i", url, "-vf", vf, "-fps_mode", "vfr", "-c:v", "libx264", "-b:v", str(rate),
                *same, "-an", out]
    if consumer == "gst":
        return (["gst-launch-1.0", "-q", "-e", "souphttpsrc", f"location={url}", "is-live=true",
                 "do-timestamp=true", "!", "multipartdemux", "!", "jpegdec", "!", "videoconvert", "!"] +
                (["videoscale", "!", "video/x-raw,width=320,height=240", "!"] if scaled else []) +
                ["textoverlay", "text=Tessaro", f"font-desc=Liberation Sans {pt}",
                 "halignment=left", "valignment=top", f"xpad={pad}", f"ypad={pad}",
                 "shaded-background=true", "!",
                 "videorate", "!", f"video/x-raw,framerate={FPS}/{EVERY}", "!",
                 "x264enc", f"bitrate={rate // 1000}", "!", "mp4mux", "!", "filesink",
                 f"location={out}"])
    raise ValueError(consumer)


class Server:
    def __init__(self, paths, clip, workdir, fps=FPS):
        self.send_log = os.path.join(workdir, "sends.txt")
        self.stats = os.path.join(workdir, "stats.txt")
        self.proc = subprocess.Popen([paths.server, "--clip", clip, "--fps", str(fps),
                                      "--send-log", self.send_log, "--stats", self.stats],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("listening on "):
            sys.exit("pipeline_bench: the clip server did not start")
        self.url = f"http://127.0.0.1:{int(line.split()[-1])}/"

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)

    def sends(self):
        """{client: [send_ns of picture 0, 1, ...]}"""
        out = {}
        with open(self.send_log) as f:
            for line in f:
                c, k, t = map(int, line.split())
                out.setdefault(c, []).append((k, t))
        return {c: [t for _, t in sorted(v)] for c, v in out.items()}

    def sent(self):
        """{client: [(pictures sent, ns), ...]}"""
        out = {}
        with open(self.stats) as f:
            for line in f:
                c, n, t = map(int, line.split())
                out.setdefault(c, []).append((n, t))
        return out


def probe_env(paths, probe_log, size):
    """The environment of a consumer under the probe: its log, and the camera's picture size
    (where a letterboxed frame has the stamp)."""
    return dict(os.environ, LD_PRELOAD=paths.probe, TS_PROBE_LOG=probe_log, TS_PROBE_PICTURE=size)


def start(paths, consumer, url, out, size, probe_log, cores=None):
    env = probe_env(paths, probe_log, size)
    argv = command(paths, consumer, url, out, size)
    if cores:
        argv = ["taskset", "-c", cores] + argv
    err = open(out + ".stderr", "w")
    return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=err, stderr=err)


def interrupt(proc):
    # Not Popen.send_signal: it reaps a child that has ended, and wait4 needs it unreaped.
    try:
        os.kill(proc.pid, signal.SIGINT)
    except ProcessLookupError:
        pass


def finish(proc, timeout=30):
    """Stops a consumer as a user would (SIGINT: finish the file) and returns its rusage."""
    interrupt(proc)
    deadline = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            return usage
        if time.monotonic() > deadline:
            os.kill(proc.pid, signal.SIGKILL)
        time.sleep(0.05)


def probe_lines(path):
    """[(number, ns)] of every encoder in the log, in order: the encoder's input."""
    return [p for enc, _ in probe_encoders(path).values() for p in enc]


def probe_outputs(path):
    """[(number, ns)] of every encoder in the log: pictures out of the encoder."""
    return [p for _, enc in probe_encoders(path).values() for p in enc]


def probe_encoders(path):
    """{encoder: ([(number, ns) in], [(number, ns) out])}: the cameras of one process apart.
    An encoded picture's number is its input's, found by its pts (-1 when the input's stamp
    did not read back)."""
    ins, outs = {}, {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                fields = line.split()
                if fields[0] == "o":
                    outs.setdefault(fields[3], []).append((int(fields[1]), int(fields[2])))
                else:
                    ins.setdefault(fields[2], []).append(
                        (int(fields[0]), int(fields[1]), int(fields[3])))
    result = {}
    for enc in ins.keys() | outs.keys():
        number = {pts: n for n, _, pts in ins.get(enc, [])}
        result[enc] = ([(n, t) for n, t, _ in ins.get(enc, [])],
                       [(number.get(pts, -1), t) for pts, t in outs.get(enc, [])])
    return result


TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User + system CPU of a running process so far (/proc), or None once it has ended."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def lag_growth_ms(probed, window_s=5.0, skip_s=3.0):
    """How much later a picture reaches the encoder at the end of the run than at its start,
    relative to the camera's schedule (number / fps): the constant offset cancels out."""
    if len(probed) < 4:
        return float("nan")
    t_first = probed[0][1]
    lags = [(t, t - n * 1e9 / FPS) for n, t in probed if t - t_first >= skip_s * 1e9 and n >= 0]
    if len(lags) < 4:
        return float("nan")
    t_end = lags[-1][0]
    head = [l for t, l in lags if t - lags[0][0] <= window_s * 1e9]
    tail = [l for t, l in lags if t_end - t <= window_s * 1e9]
    return (statistics.median(tail) - statistics.median(head)) / 1e6


def latencies_ms(probed, sends):
    """Camera send -> encoder input, for the first arrival of each picture. sends: {client:
    [send_ns of picture 0, 1, ...]}; a consumer that connects anew (tsrecord taking up the
    camera's size) gets the clip from its start again, so each arrival is matched with the
    newest sending of its number on any of its connections."""
    clip = CLIP_SECONDS * FPS
    seen, out = set(), []
    for n, t in probed:
        if n in seen:
            continue
        seen.add(n)
        newest = None
        for send_ns in sends.values():
            k = n
            while k + clip < len(send_ns) and send_ns[k + clip] <= t:
                k += clip
            if k < len(send_ns) and send_ns[k] <= t and (newest is None or send_ns[k] > newest):
                newest = send_ns[k]
        if newest is not None:
            out.append((t - newest) / 1e6)
    return out


def file_frames(out, size):
    """(frames in the file, distinct stamped pictures), from the file itself."""
    if not os.path.exists(out) or os.path.getsize(out) == 0:
        return 0, 0
    w, h = 320, 240
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", out, "-vf", f"scale={w}:{h}",
                          "-fps_mode", "passthrough", "-f",
                          "rawvideo", "-pix_fmt", "gray", "-"], capture_output=True).stdout
    frames = len(raw) // (w * h)
    stamps = {read_stamp(raw, w, h, i * w * h, size) for i in range(frames)}
    stamps.discard(-1)
    return frames, len(stamps)


def x264_options(out):
    """The options x264 wrote into the file (its SEI text), as {name: value}, or {}."""
    if not os.path.exists(out):
        return {}
    with open(out, "rb") as f:
        data = f.read()
    at = data.find(b" - options: ")
    if at < 0:
        return {}
    text = data[at + 12:data.find(b"\0", at)].decode("ascii", "replace")
    return dict(o.split("=", 1) for o in text.split() if "=" in o)


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def run_one(paths, consumer, size, seconds, workdir, cores=None):
    clip = make_clip(paths, size)
    run_dir = tempfile.mkdtemp(prefix=f"{consumer.replace('/', '_')}-{size}-", dir=workdir)
    server = Server(paths, clip, run_dir)
    out = os.path.join(run_dir, "out.mp4")
    probe_log = os.path.join(run_dir, "probe.txt")
    proc = start(paths, consumer, server.url, out, size, probe_log, cores)
    time.sleep(seconds)
    cpu_at_stop, stop_ns = cpu_seconds(proc.pid), time.monotonic_ns()
    usage = finish(proc)
    server.stop()
    sends = server.sends()
    # Over all its connections (tsrecord connects anew once it knows the camera's size).
    sent = sum(v[-1][0] for v in server.sent().values())
    probed = probe_lines(probe_log)
    encoded = probe_outputs(probe_log)
    lat = latencies_ms(probed, sends)
    frames, distinct = file_frames(out, size)
    cpu = usage.ru_utime + usage.ru_stime
    return {
        "cpu_ms": 1000 * cpu / sent if sent else float("nan"),
        "cpu_stop": 100 * (cpu - cpu_at_stop) / cpu if cpu and cpu_at_stop is not None
        else float("nan"),
        "rss_mb": usage.ru_maxrss / 1024,
        "frames": frames,
        "out_stop": sum(1 for _, t in encoded if t <= stop_ns),
        "distinct": distinct,
        "sent": sent,
        # Before the stop only: the flush puts out what the encoder held all at once.
        "lag_ms": lag_growth_ms([(k, t) for k, t in encoded if t <= stop_ns]),
        "lat_med": statistics.median(lat) if lat else float("nan"),
        "lat_p99": percentile(lat, 99),
        "exit": proc.returncode,
        "x264": x264_options(out),
    }


ROWS = [("cpu_ms", "CPU ms per camera picture", "{:.3f}"),
        ("cpu_stop", "of which after the stop (flush), %", "{:.1f}"),
        ("rss_mb", "peak RSS, MB", "{:.1f}"),
        ("frames", "frames written", "{:.0f}"),
        ("out_stop", "frames out of the encoder by the stop", "{:.0f}"),
        ("distinct", "distinct pictures written", "{:.0f}"),
        ("sent", "camera pictures sent", "{:.0f}"),
        ("lag_ms", "lag growth at the encoder's output, ms", "{:.1f}"),
        ("lat_med", "send -> encoder input, median ms", "{:.2f}"),
        ("lat_p99", "send -> encoder input, p99 ms", "{:.2f}")]


def print_table(size, results, seconds, rounds):
    med = {c: {k: statistics.median([r[k] for r in rs]) for k, _, _ in ROWS}
           for c, rs in results.items()}
    peers = [c for c in med if c != "tsrecord"]
    job = (f"recorded at its own size, {bit_rate(size) / 1e6:g} Mbit/s" if OWN_SIZE
           else "recorded at 320x240")
    print(f"\n### {size} camera, {job}, one in {EVERY}, {seconds:g} s, "
          f"median of {rounds} round(s)\n")
    head = ["", *med.keys()] + [f"tsrecord/{p}" for p in peers if "tsrecord" in med]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for key, label, fmt in ROWS:
        cells = [fmt.format(med[c][key]) for c in med]
        if "tsrecord" in med:
            for p in peers:
                a, b = med["tsrecord"][key], med[p][key]
                cells.append(f"{a / b:.2f}" if b and key in ("cpu_ms", "rss_mb", "lat_med",
                                                             "lat_p99") else "")
        print(f"| {label} | " + " | ".join(cells) + " |")
    if "tsrecord" in results and "ffmpeg-same" in results:
        # The like-for-like row is only that if x264 ran with the same options in both files.
        ours, same = results["tsrecord"][-1]["x264"], results["ffmpeg-same"][-1]["x264"]
        differ = sorted(k for k in ours.keys() | same.keys()
                        if ours.get(k) != same.get(k) and k not in ("keyint_min", "fps"))
        print("\nx264 options of ffmpeg-same against tsrecord's file: " +
              (", ".join(f"{k} {same.get(k)} (ours {ours.get(k)})" for k in differ)
               if differ else "the same") + (f"; ours: {' '.join(f'{k}={v}' for k, v in ours.items())}"
                                               if ours else "; none found in tsrecord's file"))
    for c, rs in results.items():
        bad = [r["exit"] for r in rs if r["exit"] not in (0, 255, -2, 130)]
        if bad:
            print(f"\n{c}: exit codes {bad}")
    sys.stdout.flush()


def cmd_table(paths, args, workdir):
    consumers = args.consumers.split(",")
    for size in args.sizes.split(","):
        results = {c: [] for c in consumers}
        for r in range(args.rounds):
            # Take turns, and change who goes first each round.
            order = consumers[r % len(consumers):] + consumers[:r % len(consumers)]
            for c in order:
                res = run_one(paths, c, size, args.seconds, workdir, args.cores)
                print(f"round {r + 1} {size} {c}: " +
                      " ".join(f"{k}={v:.3f}" if isinstance(v, float) else f"{k}={v}"
                               for k, v in res.items() if k != "x264"), file=sys.stderr)
                results[c].append(res)
        print_table(size, results, args.seconds, args.rounds)


def start_many(paths, url, run_dir, n, probe_log, cores, size):
    """One tsrecord process recording n cameras from a config file."""
    config = os.path.join(run_dir, "cameras.toml")
    with open(config, "w") as f:
        f.write(f'[defaults]\nurl = "{url}"\nlabel = "Tessaro"\nevery = {EVERY}\n'
                f'size = "{"camera" if OWN_SIZE else "320x240"}"\nbitrate = {bit_rate(size)}\n')
        for i in range(n):
            f.write(f'\n[[camera]]\nname = "cam{i}"\noutput = "{run_dir}/out{i}.mp4"\n')
    argv = [paths.tsrecord, "--registry-free", "--modules", paths.modules, "--config", config]
    if cores:
        argv = ["taskset", "-c", cores] + argv
    env = probe_env(paths, probe_log, size)
    err = open(os.path.join(run_dir, "many.stderr"), "w")
    return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=err, stderr=err)


def trial(paths, consumer, size, n, args, workdir):
    """Whether n cameras all keep up on the cores (one consumer process each, or one tsrecord
    process for all of them: consumer "tsrecord-many"), and the trial's figures.

    Only what the processes did inside the measured window counts: the run is a warm-up (long
    enough to fill the encoders' delay: x264's look-ahead, B-frames and frame threads hold tens
    of pictures, many seconds at one picture in ten) and then the window. A camera is in real
    time when, inside the window, pictures came out of its encoder at the camera's rate (at
    least --min-out of those due) and their lag behind the camera's schedule did not grow by
    --lag-limit or more. The CPU is sampled at the window's edges; the flush after SIGINT is
    reported apart and counts for nothing."""
    clip = make_clip(paths, size)
    run_dir = tempfile.mkdtemp(prefix=f"scale-{consumer}-{n}-", dir=workdir)
    server = Server(paths, clip, run_dir)
    procs = []
    if consumer == "tsrecord-many":
        procs.append(start_many(paths, server.url, run_dir, n,
                                os.path.join(run_dir, "probe.txt"), args.cores, size))
    else:
        for i in range(n):
            out = os.path.join(run_dir, f"out{i}.mp4")
            procs.append(start(paths, consumer, server.url, out, size,
                               os.path.join(run_dir, f"probe{i}.txt"), args.cores))
    time.sleep(args.warmup)
    cpu0, w0 = [cpu_seconds(p.pid) for p in procs], time.monotonic_ns()
    time.sleep(args.window)
    cpu1, w1 = [cpu_seconds(p.pid) for p in procs], time.monotonic_ns()
    total, rss = 0.0, 0.0
    for p in procs:
        interrupt(p)
    for p in procs:
        u = finish(p, timeout=120)
        total += u.ru_utime + u.ru_stime
        rss = max(rss, u.ru_maxrss / 1024)
    server.stop()
    ended = sum(1 for a, b in zip(cpu0, cpu1) if a is None or b is None)
    in_window = sum(b - a for a, b in zip(cpu0, cpu1) if a is not None and b is not None)
    before_stop = sum(b for b in cpu1 if b is not None)
    if consumer == "tsrecord-many":
        encoders = [o for _, o in probe_encoders(os.path.join(run_dir, "probe.txt")).values()]
        rss /= n
    else:
        encoders = [probe_outputs(os.path.join(run_dir, f"probe{i}.txt")) for i in range(n)]
    encoders += [[]] * (n - len(encoders))  # a camera that never reached its encoder
    due = args.window * FPS / EVERY
    growth, short, outs = [], 0, []
    for encoded in encoders:
        inside = [(k, t) for k, t in encoded if w0 <= t <= w1]
        outs.append(len(inside))
        growth.append(lag_growth_ms(inside, skip_s=0))
        if len(inside) < args.min_out * due:
            short += 1
    worst = max((g for g in growth if g == g), default=float("inf"))
    if any(g != g for g in growth):
        worst = float("inf")
    ok = short == 0 and ended == 0 and worst < args.lag_limit
    window_s = (w1 - w0) / 1e9
    stats = {
        "cpu_ms": 1000 * in_window / (n * window_s * FPS),
        "load": 100 * in_window / window_s / len(args.cores.split(",")),
        "flush_s": total - before_stop,
        "flush_share": 100 * (total - before_stop) / total if total else float("nan"),
        "rss": rss,
    }
    print(f"scale {consumer} {size} n={n}: encoded in the window min {min(outs)} / median "
          f"{statistics.median(outs):g} of {due:g} due, {short} short, {ended} ended early, "
          f"worst lag growth {worst:.0f} ms; in the window CPU {stats['load']:.0f} % of the "
          f"cores, {stats['cpu_ms']:.3f} ms per camera picture; after SIGINT "
          f"{stats['flush_s']:.1f} s CPU ({stats['flush_share']:.0f} % of the run's); peak RSS "
          f"{rss:.1f} MB/camera -> {'real time' if ok else 'behind'}", file=sys.stderr)
    shutil.rmtree(run_dir, ignore_errors=True)
    return ok, stats


def cmd_scale(paths, args, workdir):
    if args.warmup + args.window > CLIP_SECONDS - 10:
        sys.exit(f"pipeline_bench: a trial longer than the clip ({CLIP_SECONDS} s) would wrap "
                 "its picture numbers")
    print(f"\n### cameras kept in real time on cores {args.cores}, {args.size}, "
          f"{args.warmup:g} s warm-up + {args.window:g} s window a trial (in the window: "
          f">= {100 * args.min_out:g} % of the pictures due out of every encoder, lag growth "
          f"< {args.lag_limit:g} ms; tsrecord-many: one process for all cameras, the others "
          f"one process each)\n")
    print("| consumer | largest N in real time | first N behind | CPU ms per camera picture in "
          "the window, at the largest N | CPU after SIGINT, % of the run's |")
    print("|---|---|---|---|---|")
    for c in args.consumers.split(","):
        if args.trial:
            # Given numbers of cameras only, no search (to repeat a trial that looked off).
            for n in args.trial:
                ok, stats = trial(paths, c, args.size, n, args, workdir)
                print(f"| {c} | {n if ok else ''} | {'' if ok else n} | {stats['cpu_ms']:.3f} | "
                      f"{stats['flush_share']:.0f} |")
                sys.stdout.flush()
            continue
        lo, hi, n, best = 0, None, args.start, None
        while hi is None:
            ok, stats = trial(paths, c, args.size, n, args, workdir)
            if ok:
                lo, best, n = n, stats, max(n + 1, int(n * args.growth))
            else:
                hi = n
        while hi - lo > max(1, lo // 20):
            mid = (lo + hi) // 2
            ok, stats = trial(paths, c, args.size, mid, args, workdir)
            if ok:
                lo, best = mid, stats
            else:
                hi = mid
        cells = f"{best['cpu_ms']:.3f} | {best['flush_share']:.0f}" if best else " | "
        print(f"| {c} | {lo} | {hi} | {cells} |")
        sys.stdout.flush()


def cmd_intake(paths, args, workdir):
    print(f"\n### intake from an unpaced camera ({args.size}), pictures a second\n")
    print("| consumer | pictures/s |")
    print("|---|---|")
    for c in args.consumers.split(","):
        clip = make_clip(paths, args.size)
        run_dir = tempfile.mkdtemp(prefix=f"intake-{c}-", dir=workdir)
        server = Server(paths, clip, run_dir, fps=0)
        out = os.path.join(run_dir, "out.mp4")
        proc = start(paths, c, server.url, out, args.size, os.path.join(run_dir, "probe.txt"))
        time.sleep(args.seconds)
        finish(proc)
        server.stop()
        stats = server.sent().get(0, [])
        # The second half only: by then the socket buffers are full and sending follows reading.
        half = [s for s in stats if s[1] - stats[0][1] >= args.seconds / 2 * 1e9] if stats else []
        rate = ((half[-1][0] - half[0][0]) / ((half[-1][1] - half[0][1]) / 1e9)
                if len(half) >= 2 else float("nan"))
        print(f"| {c} | {rate:.1f} |")
        sys.stdout.flush()


def thread_switches(pid):
    """(voluntary, involuntary) context switches of all the process's threads so far (/proc)."""
    vol = invol = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0, 0
    for t in tasks:
        try:
            with open(f"/proc/{pid}/task/{t}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        vol += int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches:"):
                        invol += int(line.split()[1])
        except OSError:
            pass
    return vol, invol


def strace_counts(pid, seconds):
    """{system call: calls} of all the process's threads over seconds (strace -c -f)."""
    out = tempfile.mktemp(prefix="strace-")
    tracer = subprocess.Popen(["strace", "-c", "-f", "-U", "name,calls", "-o", out, "-p",
                               str(pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    tracer.send_signal(signal.SIGINT)
    tracer.wait(timeout=30)
    counts = {}
    with open(out) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 2 and fields[1].isdigit() and not fields[0].startswith("-"):
                counts[fields[0]] = int(fields[1])
    os.unlink(out)
    counts.pop("total", None)
    return counts


def cmd_calls(paths, args, workdir):
    """System calls and thread switches per camera picture of each consumer, one at a time on
    the cores: thread switches and CPU from /proc over the window, then system calls over a
    second window under strace (which slows the process, so nothing else is read there)."""
    print(f"\n### system calls and thread switches per camera picture, {args.size}, "
          f"cores {args.cores}, {args.window:g} s windows after {args.warmup:g} s\n")
    rows = {}
    for c in args.consumers.split(","):
        clip = make_clip(paths, args.size)
        run_dir = tempfile.mkdtemp(prefix=f"calls-{c.replace('/', '_')}-", dir=workdir)
        server = Server(paths, clip, run_dir)
        out = os.path.join(run_dir, "out.mp4")
        proc = start(paths, c, server.url, out, args.size, os.path.join(run_dir, "probe.txt"),
                     args.cores)
        time.sleep(args.warmup)
        pid = proc.pid
        s0, c0, t0 = thread_switches(pid), cpu_seconds(pid), time.monotonic()
        time.sleep(args.window)
        s1, c1, t1 = thread_switches(pid), cpu_seconds(pid), time.monotonic()
        calls = strace_counts(pid, args.window)
        finish(proc)
        server.stop()
        pictures = (t1 - t0) * FPS
        rows[c] = {"cpu": 1000 * (c1 - c0) / pictures,
                   "vol": (s1[0] - s0[0]) / pictures, "invol": (s1[1] - s0[1]) / pictures,
                   "calls": {k: v / (args.window * FPS) for k, v in calls.items()}}
        print(f"calls {c}: " + " ".join(f"{k}={v:.2f}" for k, v in sorted(
            rows[c]["calls"].items(), key=lambda kv: -kv[1])), file=sys.stderr)
    names = sorted({k for r in rows.values() for k in r["calls"]},
                   key=lambda k: -max(r["calls"].get(k, 0) for r in rows.values()))
    print("| per camera picture | " + " | ".join(rows) + " |")
    print("|---|" + "---|" * len(rows))
    print("| CPU ms (no tracer) | " + " | ".join(f"{r['cpu']:.3f}" for r in rows.values()) + " |")
    print("| thread switches, voluntary | " +
          " | ".join(f"{r['vol']:.2f}" for r in rows.values()) + " |")
    print("| thread switches, involuntary | " +
          " | ".join(f"{r['invol']:.2f}" for r in rows.values()) + " |")
    print("| system calls | " +
          " | ".join(f"{sum(r['calls'].values()):.2f}" for r in rows.values()) + " |")
    for k in names:
        if max(r["calls"].get(k, 0) for r in rows.values()) >= 0.05:
            print(f"| {k} | " + " | ".join(f"{r['calls'].get(k, 0):.2f}" for r in rows.values())
                  + " |")
    sys.stdout.flush()


def main():
    global EVERY, OWN_SIZE
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--consumers", default=",".join(CONSUMERS))
    ap.add_argument("--keep", action="store_true", help="keep the recordings and logs")
    ap.add_argument("--every", type=int, default=EVERY, help="keep one picture in N (10)")
    ap.add_argument("--own-size", action="store_true",
                    help="record at the camera's own size (bit rate scaled with the pixels, up to "
                         "8 Mbit/s; the label scaled with the height) instead of 320x240")
    sub = ap.add_subparsers(dest="mode", required=True)
    t = sub.add_parser("table")
    t.add_argument("--sizes", default="320x240,640x480")
    t.add_argument("--seconds", type=float, default=60)
    t.add_argument("--rounds", type=int, default=2)
    t.add_argument("--cores", help="run the consumers on these cores (taskset -c)")
    s = sub.add_parser("scale")
    s.add_argument("--size", default="320x240")
    s.add_argument("--warmup", type=float, default=30,
                   help="seconds before the window: start-up and the encoders' delay (30)")
    s.add_argument("--window", type=float, default=60, help="the measured window, seconds (60)")
    s.add_argument("--cores", default="0,1")
    s.add_argument("--start", type=int, default=16)
    s.add_argument("--trial", type=int, action="append",
                   help="run one trial with this many cameras instead of the search (repeatable)")
    s.add_argument("--growth", type=float, default=2,
                   help="while in real time, N grows by this factor (2), then bisects")
    s.add_argument("--lag-limit", type=float, default=500,
                   help="largest lag growth at the encoder's output in the window, ms (500)")
    s.add_argument("--min-out", type=float, default=0.9,
                   help="share of the window's pictures due that each encoder must put out (0.9)")
    i = sub.add_parser("intake")
    i.add_argument("--size", default="320x240")
    i.add_argument("--seconds", type=float, default=20)
    k = sub.add_parser("calls")
    k.add_argument("--size", default="320x240")
    k.add_argument("--warmup", type=float, default=10)
    k.add_argument("--window", type=float, default=20)
    k.add_argument("--cores", default="0,1")
    args = ap.parse_args()
    EVERY = args.every
    OWN_SIZE = args.own_size
    paths = Paths(args.build)
    workdir = tempfile.mkdtemp(prefix="pipeline-bench-")
    try:
        {"table": cmd_table, "scale": cmd_scale, "intake": cmd_intake, "calls": cmd_calls}[args.mode](
            paths, args, workdir)
    finally:
        if args.keep:
            print(f"recordings and logs kept in {workdir}", file=sys.stderr)
        else:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
