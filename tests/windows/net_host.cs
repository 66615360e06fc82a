// A .NET host of the Windows build's managed assembly (TsEncoder.Net.dll, the same sources as
// TsEncoder.dll), run under Mono with the native encoder beside it: ten frames into FILE.
// Exit status 0 when Init, every frame and Finish went through without an error.
using System;
using System.Drawing;
using System.IO;
using TsEncoder;

static class NetHost
{
    static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: net_host.exe FILE");
            return 2;
        }
        using (var enc = new StreamingEncoder())
        {
            int ready = enc.Init(args[0]);
            Console.WriteLine("Init " + ready + ", LastError 0x" + enc.LastError.ToString("X8"));
            if (ready != 1)
                return 1;
            for (int i = 0; i < 10; ++i)
            {
                using (var bm = new Bitmap(320, 240))
                {
                    using (Graphics g = Graphics.FromImage(bm))
                        g.FillRectangle(Brushes.Red, i * 20, 100, 40, 40);
                    enc.EncodeFrame(bm, (ulong)i * 400000);
                }
            }
            enc.Finish();
            long size = new FileInfo(args[0]).Length;
            Console.WriteLine("Finish: LastError 0x" + enc.LastError.ToString("X8") + ", " + size +
                " bytes");
            return enc.LastError == 0 && size > 0 ? 0 : 1;
        }
    }
}
