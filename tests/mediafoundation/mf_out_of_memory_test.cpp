// The Media Foundation layer's entry points when memory runs out: E_OUTOFMEMORY, never an
// exception out of the call, and nothing left half done. A binary of its own: it replaces the
// global operator new so that the calls under test find every allocation failing.
#include <gtest/gtest.h>
#include <tscom/com.h>
#include <tsmf/mf.h>

#include <algorithm>

#include "failing_allocator.h"
#include "media_probe.h"
#include "test_pattern.h"

namespace {

using tstest::WithoutMemory;

constexpr UINT32 kWidth = 320;
constexpr UINT32 kHeight = 240;
constexpr LONGLONG kFrame = 400000;  // 1/25 s in 100-ns units

ComPtr<IMFMediaType> VideoType(const GUID& subtype) {
    ComPtr<IMFMediaType> t;
    MFCreateMediaType(t.ReleaseAndGetAddressOf());
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, subtype);
    t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    t->SetUINT64(MF_MT_FRAME_SIZE, (UINT64(kWidth) << 32) | kHeight);
    t->SetUINT64(MF_MT_FRAME_RATE, (25ull << 32) | 1);
    t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, (1ull << 32) | 1);
    if (subtype == MFVideoFormat_H264) t->SetUINT32(MF_MT_AVG_BITRATE, 800000);
    return t;
}

// A timed sample of one frame of the moving pattern.
ComPtr<IMFSample> FrameSample(int frame) {
    const std::vector<uint8_t> px = tstest::MovingPattern(frame);
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(DWORD(px.size()), buffer.ReleaseAndGetAddressOf());
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    std::copy(px.begin(), px.end(), data);
    buffer->Unlock();
    buffer->SetCurrentLength(DWORD(px.size()));
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.ReleaseAndGetAddressOf());
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(frame * kFrame);
    sample->SetSampleDuration(kFrame);
    return sample;
}

TEST(MediaFoundationOutOfMemory, AttributesAndSamplesStayAsTheyWere) {
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(MFCreateAttributes(attributes.ReleaseAndGetAddressOf(), 1), S_OK);
    EXPECT_EQ(WithoutMemory([&] { return attributes->SetUINT32(MF_MT_AVG_BITRATE, 1); }),
              E_OUTOFMEMORY);
    UINT32 count = 99;
    EXPECT_EQ(attributes->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(attributes->SetUINT32(MF_MT_AVG_BITRATE, 1), S_OK);

    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(16, buffer.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(WithoutMemory([&] { return sample->AddBuffer(buffer.Get()); }), E_OUTOFMEMORY);
    DWORD buffers = 99;
    EXPECT_EQ(sample->GetBufferCount(&buffers), S_OK);
    EXPECT_EQ(buffers, 0u);
    EXPECT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
}

TEST(MediaFoundationOutOfMemory, RefusedSampleLeavesTheStreamAsItWas) {
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    tstest::TempDir dir;
    const std::string path = dir / "memory.mp4";
    EXPECT_EQ(WithoutMemory([&] {
                  IMFSinkWriter* w = nullptr;
                  HRESULT hr = MFCreateSinkWriterFromURL(u"never.mp4", nullptr, nullptr, &w);
                  return w ? E_UNEXPECTED : hr;
              }),
              E_OUTOFMEMORY);

    ComPtr<IMFSinkWriter> writer;
    ASSERT_EQ(MFCreateSinkWriterFromURL(TsUtf8ToUtf16(path).c_str(), nullptr, nullptr,
                                        writer.ReleaseAndGetAddressOf()),
              S_OK);
    DWORD index = 0;
    ASSERT_EQ(writer->AddStream(VideoType(MFVideoFormat_H264).Get(), &index), S_OK);
    ASSERT_EQ(writer->SetInputMediaType(index, VideoType(MFVideoFormat_RGB32).Get(), nullptr),
              S_OK);
    ASSERT_EQ(writer->BeginWriting(), S_OK);

    // Samples refused and then given again: the one at one second must still be a key frame
    // (one a second of sample time).
    const int kFrames = 27;
    int written = 0;
    for (int f = 0; f < kFrames; ++f) {
        ComPtr<IMFSample> sample = FrameSample(f);
        if (f == 3 || f == 25) {
            EXPECT_EQ(WithoutMemory([&] { return writer->WriteSample(0, sample.Get()); }),
                      E_OUTOFMEMORY)
                << "frame " << f;
        }
        ASSERT_EQ(writer->WriteSample(0, sample.Get()), S_OK) << "frame " << f;
        ++written;
    }
    ASSERT_EQ(writer->Finalize(), S_OK);
    writer.Reset();
    MFShutdown();

    tstest::Probe probe = tstest::ProbeFile(path);
    ASSERT_TRUE(probe.ok) << probe.errors;
    ASSERT_EQ(probe.packets.size(), size_t(written));
    EXPECT_TRUE(probe.packets[0].key);
    EXPECT_TRUE(probe.packets[25].key);
    tstest::DecodedVideo video = tstest::DecodeFile(path, kWidth, kHeight);
    EXPECT_TRUE(video.ok) << video.errors;
    EXPECT_EQ(video.frames.size(), size_t(written));
}

}  // namespace
