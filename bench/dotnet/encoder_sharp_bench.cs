// Benchmark of TsEncoder.dll under Mono: the cost of a frame through the managed StreamingEncoder,
// and the managed side alone (the flip and the lock, measured on a finished encoder, which still
// flips and locks but writes nothing).
// Usage: mono encoder_sharp_bench.exe [FRAMES] [OUTPUT.mp4]
using System;
using System.Diagnostics;
using System.Drawing;
using System.Drawing.Imaging;
using System.IO;
using TsEncoder;

static class EncoderSharpBench
{
    static Bitmap[] Pictures(int count)
    {
        var pictures = new Bitmap[count];
        for (int i = 0; i < count; i++)
        {
            pictures[i] = new Bitmap(320, 240, PixelFormat.Format32bppArgb);
            using (Graphics g = Graphics.FromImage(pictures[i]))
            {
                g.Clear(Color.FromArgb(40, 60 + i, 90));
                g.FillEllipse(Brushes.Orange, 10 + i * 11, 40 + i * 5, 120, 90);
                g.DrawString("frame " + i, SystemFonts.DefaultFont, Brushes.White, 8, 8);
            }
        }
        return pictures;
    }

    static double CpuMs()
    {
        return Process.GetCurrentProcess().TotalProcessorTime.TotalMilliseconds;
    }

    static int Main(string[] args)
    {
        int frames = args.Length > 0 ? int.Parse(args[0]) : 1000;
        string path = args.Length > 1 ? args[1]
                                      : Path.Combine(Path.GetTempPath(), "encoder_sharp_bench.mp4");
        // Reused in turn; EncodeFrame leaves each one flipped, so every other pass over them is
        // written upside down, as the class is specified to do.
        Bitmap[] pictures = Pictures(16);
        var enc = new StreamingEncoder();
        if (enc.Init(path) != 1)
        {
            Console.Error.WriteLine("no file at " + path);
            return 1;
        }
        var wall = Stopwatch.StartNew();
        double cpu = CpuMs();
        for (int i = 0; i < frames; i++)
            enc.EncodeFrame(pictures[i % pictures.Length], (ulong)i * 400000);
        enc.Finish();
        double encodeWall = wall.Elapsed.TotalMilliseconds, encodeCpu = CpuMs() - cpu;

        wall.Restart();
        for (int i = 0; i < frames; i++)
            enc.EncodeFrame(pictures[i % pictures.Length], (ulong)(frames + i) * 400000);
        double managedWall = wall.Elapsed.TotalMilliseconds;

        long peak = Process.GetCurrentProcess().PeakWorkingSet64;
        Console.WriteLine("{0} frames of 320x240 through TsEncoder.dll ({1})", frames, path);
        Console.WriteLine("encode   {0,8:F3} ms/frame wall {1,8:F3} ms/frame CPU  {2,6:F1} fps",
            encodeWall / frames, encodeCpu / frames, frames * 1000.0 / encodeWall);
        Console.WriteLine("managed  {0,8:F3} ms/frame wall (flip + lock + call, nothing written)",
            managedWall / frames);
        Console.WriteLine("peak     {0,8:F1} MB resident, LastError {1:X8}", peak / 1e6, enc.LastError);
        return enc.LastError == 0 ? 0 : 1;
    }
}
