// The camera filter's and pin's interfaces without a graph: the settings and their defaults
// from the module's settings file, the filter URL, the media type rule, IAMStreamConfig,
// IKsPropertySet, the misc flags and the property pages each object names.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "camera_filter_support.h"

using tstest::CameraModule;

namespace {

// The defaulted operator== compares all four strings, so one EXPECT_EQ shows both that an expected
// field changed and that the others did not. Camera::Get fills it from the pin, and the tests
// build the expected value in place.
struct Settings {
    std::u16string url, user, password, path;
    bool operator==(const Settings&) const = default;
};

// A camera filter from a module, with its pin's interfaces.
struct Camera {
    explicit Camera(const CameraModule& module) {
        module.CreateFilter(&filter);
        if (!filter) return;
        pin = tstest::OnlyPin(filter.Get(), PINDIR_OUTPUT);
        if (!pin) return;
        pin->QueryInterface(IID_IMjpgClientStream, stream.AsVoidOut());
        pin->QueryInterface(IID_IAMStreamConfig, config.AsVoidOut());
        pin->QueryInterface(IID_IKsPropertySet, props.AsVoidOut());
    }
    bool Ready() const { return filter && pin && stream && config && props; }
    Settings Get() {
        WCHAR url[TS_CAMERA_URL_CAPACITY], user[TS_CAMERA_FIELD_CAPACITY],
            password[TS_CAMERA_FIELD_CAPACITY], path[TS_CAMERA_FIELD_CAPACITY];
        EXPECT_EQ(stream->GetSettings(url, user, password, path), S_OK);
        return {url, user, password, path};
    }

    // Declared before the interface pointers because members are destroyed in reverse order: the
    // pin's interfaces are released first and the filter's reference last. The tests likewise
    // declare the CameraModule before the Camera, so the filter is let go before the module
    // object.
    ComPtr<IBaseFilter> filter;
    IPin* pin = nullptr;  // borrowed
    ComPtr<IMjpgClientStream> stream;
    ComPtr<IAMStreamConfig> config;
    ComPtr<IKsPropertySet> props;
};

TEST(CameraDefaults, ShippedSettingsFileGivesLoopbackCameras) {
    CameraModule module;
    ASSERT_TRUE(module.Loaded());
    Camera cam(module);
    ASSERT_TRUE(cam.Ready());
    EXPECT_EQ(cam.Get(), (Settings{u"http://127.0.0.1:8080/", u"admin", u"qorvu", u"MJPEG.CGI"}));
    // Only the port tells the two URLs apart, 8080 before the call and 8081 after it, so the
    // second comparison also proves that user, password and stream path were left alone.
    ASSERT_EQ(cam.stream->UseAlternateUrl(), S_OK);
    EXPECT_EQ(cam.Get(), (Settings{u"http://127.0.0.1:8081/", u"admin", u"qorvu", u"MJPEG.CGI"}))
        << "only the URL changes";
}

// Each case loads a module beside its own settings file and reads the pin twice, before and after
// the switch to the alternate URL. Without a file, or with an empty one, every setting is empty
// except the stream path, which falls back to MJPEG.CGI.
TEST(CameraDefaults, SettingsFileCases) {
    struct Case {
        const char* name;
        const char* file;  // null: no file beside the module
        Settings want;
        std::u16string alternate;
    };
    // One character over the 255 a user name may have. The expected user is empty, so a value that
    // is too long is dropped whole and not cut to fit.
    const std::string tooLong(256, 'u');
    // Packs the parser's edge cases into one file: a comment, a blank line, spaces around key and
    // value, a CR before the line feed, and a line without an equals sign that must be skipped. A
    // line is split at its first equals sign only, so "password=p=w" gives "p=w". The string must
    // outlive the cases, which keep only a pointer to its characters.
    const std::string custom =
        "# comment\n\n  camera_url = http://127.0.0.1:9/cam \r\n"
        "user=" +
        tooLong +
        "\npassword=p=w\nstream_path=video.mjpg\n"
        "alternate_url=http://127.0.0.1:10/\nnonsense line\n";
    Case cases[] = {
        {"no file", nullptr, {u"", u"", u"", u"MJPEG.CGI"}, u""},
        {"empty file", "", {u"", u"", u"", u"MJPEG.CGI"}, u""},
        {"custom file (too long a user is ignored)",
         custom.c_str(),
         {u"http://127.0.0.1:9/cam", u"", u"p=w", u"video.mjpg"},
         u"http://127.0.0.1:10/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps one case's settings file from being seen by the
        // next. It is declared before the module so that it is destroyed after it.
        tstest::TempDir dir;
        CameraModule module(dir, c.file);
        ASSERT_TRUE(module.Loaded());
        Camera cam(module);
        ASSERT_TRUE(cam.Ready());
        EXPECT_EQ(cam.Get(), c.want);
        // The switch also happens when the file names no alternate: the URL then becomes empty and
        // does not stay at the camera URL, as the first two cases expect.
        cam.stream->UseAlternateUrl();
        Settings alt = c.want;
        alt.url = c.alternate;
        EXPECT_EQ(cam.Get(), alt);
    }
}

TEST(CameraSettings, SetAndGetWithCapacities) {
    CameraModule module;
    Camera cam(module);
    ASSERT_TRUE(cam.Ready());
    // The percent sequences must come back exactly as given: "%41" must not turn into "A", nor
    // "%2F" into a slash. Setting and getting do no decoding.
    const Settings fresh{u"http://127.0.0.1:1/%41%20x", u"u", u"p", u"a/b%2Fc"};
    ASSERT_EQ(cam.stream->SetSettings(fresh.url.c_str(), fresh.user.c_str(), fresh.password.c_str(),
                                      fresh.path.c_str()),
              S_OK);
    EXPECT_EQ(cam.Get(), fresh);

    // The longest values that fit are stored whole; one more character refuses the call and
    // keeps every old value.
    const std::u16string url1023(1023, u'h'), url1024(1024, u'h');
    const std::u16string f255(255, u'f'), f256(256, u'f');
    // Each of the four calls has one value that is too long, in a different position, and a valid
    // "x" in the others. If the pin stored values before it had checked all of them, an "x" would
    // show up in the comparison that follows.
    EXPECT_EQ(cam.stream->SetSettings(url1024.c_str(), u"x", u"x", u"x"), E_INVALIDARG);
    EXPECT_EQ(cam.stream->SetSettings(u"x", f256.c_str(), u"x", u"x"), E_INVALIDARG);
    EXPECT_EQ(cam.stream->SetSettings(u"x", u"x", f256.c_str(), u"x"), E_INVALIDARG);
    EXPECT_EQ(cam.stream->SetSettings(u"x", u"x", u"x", f256.c_str()), E_INVALIDARG);
    EXPECT_EQ(cam.Get(), fresh);
    // The first and the last argument stand for the null checks. The last one matters most: the
    // three values before it are valid and still must not be stored.
    EXPECT_EQ(cam.stream->SetSettings(nullptr, u"x", u"x", u"x"), E_POINTER);
    EXPECT_EQ(cam.stream->SetSettings(u"x", u"x", u"x", nullptr), E_POINTER);
    EXPECT_EQ(cam.Get(), fresh);
    ASSERT_EQ(cam.stream->SetSettings(url1023.c_str(), f255.c_str(), f255.c_str(), f255.c_str()),
              S_OK);
    EXPECT_EQ(cam.Get(), (Settings{url1023, f255, f255, f255}));

    WCHAR buf[TS_CAMERA_URL_CAPACITY], small[256];
    EXPECT_EQ(cam.stream->GetSettings(nullptr, small, small, small), E_POINTER);
    EXPECT_EQ(cam.stream->GetSettings(buf, small, nullptr, small), E_POINTER);
}

TEST(CameraSettings, FilterUrl) {
    CameraModule module;
    Camera cam(module);
    ASSERT_TRUE(cam.Ready());
    ComPtr<IMJpgFilter> filter;
    ASSERT_EQ(cam.filter.As(IID_IMJpgFilter, &filter), S_OK);
    WCHAR url[TS_CAMERA_URL_CAPACITY];
    // Filled with a visible character so that the empty result has to be written by GetUrl. A call
    // that returned S_OK without touching the buffer would leave "#" at the start and fail the
    // comparison.
    std::fill(std::begin(url), std::end(url), u'#');
    ASSERT_EQ(filter->GetUrl(url), S_OK);
    EXPECT_EQ(std::u16string(url), u"") << "empty until set";
    ASSERT_EQ(filter->SetUrl(u"http://127.0.0.1:5/"), S_OK);
    const std::u16string long1024(1024, u'u'), long1023(1023, u'u');
    EXPECT_EQ(filter->SetUrl(long1024.c_str()), E_INVALIDARG);
    EXPECT_EQ(filter->SetUrl(nullptr), E_POINTER);
    EXPECT_EQ(filter->GetUrl(nullptr), E_POINTER);
    ASSERT_EQ(filter->GetUrl(url), S_OK);
    // The refused 1024-character URL and the null one have both left the earlier value in place.
    EXPECT_EQ(std::u16string(url), u"http://127.0.0.1:5/");
    ASSERT_EQ(filter->SetUrl(long1023.c_str()), S_OK);
    ASSERT_EQ(filter->GetUrl(url), S_OK);
    EXPECT_EQ(std::u16string(url), long1023);
    // The filter and its pin keep separate URLs. The pin still has the one from the shipped
    // settings file after two successful SetUrl calls on the filter.
    EXPECT_EQ(cam.Get().url, u"http://127.0.0.1:8080/") << "the filter URL drives no camera";
}

CMediaType FrameType(LONG width, LONG height, const GUID& subtype = MEDIASUBTYPE_RGB24) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    std::memset(vih, 0, sizeof *vih);
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = subtype == MEDIASUBTYPE_RGB32    ? 32
                                : subtype == MEDIASUBTYPE_RGB565 ? 16
                                                                 : 24;
    vih->bmiHeader.biSizeImage = GetBitmapSize(&vih->bmiHeader);
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    return mt;
}

TEST(CameraMediaType, OfferedTypeAndAcceptanceRule) {
    CameraModule module;
    Camera cam(module);
    ASSERT_TRUE(cam.Ready());
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(cam.pin->EnumMediaTypes(types.ReleaseAndGetAddressOf()), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
    EXPECT_EQ(mt->majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt->subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(mt->formattype, FORMAT_VideoInfo);
    EXPECT_TRUE(mt->bFixedSizeSamples);
    EXPECT_FALSE(mt->bTemporalCompression);
    EXPECT_EQ(mt->lSampleSize, 230400u);
    ASSERT_EQ(mt->cbFormat, sizeof(VIDEOINFOHEADER));
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    EXPECT_EQ(vih->dwBitRate, 18432018u);
    EXPECT_EQ(vih->AvgTimePerFrame, 1000000);
    EXPECT_EQ(vih->bmiHeader.biWidth, 320);
    EXPECT_EQ(vih->bmiHeader.biHeight, 240);
    EXPECT_EQ(vih->bmiHeader.biBitCount, 24);
    EXPECT_EQ(vih->bmiHeader.biSizeImage, 230400u);
    DeleteMediaType(mt);
    EXPECT_EQ(types->Next(1, &mt, nullptr), S_FALSE) << "one type only";

    struct Case {
        const char* name;
        CMediaType type;
        bool accepted;
    };
    auto edited = [](CMediaType mt, const std::function<void(CMediaType&)>& edit) {
        edit(mt);
        return mt;
    };
    Case cases[] = {
        {"320 x 240", FrameType(320, 240), true},
        {"320 x -240 (top-down)", FrameType(320, -240), true},
        {"640 x 480", FrameType(640, 480), true},
        {"1366 x 768 (a range's even size)", FrameType(1366, 768), true},
        {"RGB32", FrameType(320, 240, MEDIASUBTYPE_RGB32), true},
        {"RGB32 1920 x -1080", FrameType(1920, -1080, MEDIASUBTYPE_RGB32), true},
        {"641 x 480 (odd width)", FrameType(641, 480), false},
        {"3842 x 2160 (past the largest)", FrameType(3842, 2160), false},
        {"158 x 120 (below the smallest)", FrameType(158, 120), false},
        {"RGB565", FrameType(320, 240, MEDIASUBTYPE_RGB565), false},
        {"RGB24 with 32 bits a pixel",
         edited(FrameType(320, 240), [](CMediaType& m) { HEADER(m.Format())->biBitCount = 32; }),
         false},
        {"variable-size samples",
         edited(FrameType(320, 240), [](CMediaType& m) { m.SetVariableSize(); }), false},
        {"no format block",
         edited(FrameType(320, 240), [](CMediaType& m) { m.ResetFormatBuffer(); }), false},
        {"87-byte format block",
         edited(FrameType(320, 240),
                [](CMediaType& m) { m.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) - 1); }),
         false},
        {"audio", edited(FrameType(320, 240), [](CMediaType& m) { m.SetType(&MEDIATYPE_Audio); }),
         false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cam.pin->QueryAccept(&c.type), c.accepted ? S_OK : S_FALSE);
    }
}

TEST(CameraStreamConfig, CapabilitiesAndFormat) {
    CameraModule module;
    Camera cam(module);
    ASSERT_TRUE(cam.Ready());
    int count = 0, size = 0;
    ASSERT_EQ(cam.config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 12);
    EXPECT_EQ(size, 128);
    EXPECT_EQ(cam.config->GetNumberOfCapabilities(nullptr, &size), E_POINTER);

    // The sizes and formats each capability describes: fixed sizes (the type's own), then a
    // range of even sizes, in RGB24 and again in RGB32.
    struct Offered {
        LONG minW, minH, maxW, maxH, step;
        WORD bits;
    };
    const Offered offered[] = {
        {320, 240, 320, 240, 0, 24},     {640, 480, 640, 480, 0, 24},
        {1280, 720, 1280, 720, 0, 24},   {1920, 1080, 1920, 1080, 0, 24},
        {2560, 1440, 2560, 1440, 0, 24}, {160, 120, 3840, 2160, 2, 24},
        {320, 240, 320, 240, 0, 32},     {640, 480, 640, 480, 0, 32},
        {1280, 720, 1280, 720, 0, 32},   {1920, 1080, 1920, 1080, 0, 32},
        {2560, 1440, 2560, 1440, 0, 32}, {160, 120, 3840, 2160, 2, 32},
    };
    VIDEO_STREAM_CONFIG_CAPS first{};
    for (int index = 0; index < count; ++index) {
        SCOPED_TRACE(index);
        const Offered& o = offered[index];
        AM_MEDIA_TYPE* mt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps{};
        ASSERT_EQ(cam.config->GetStreamCaps(index, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
        ASSERT_NE(mt, nullptr);
        EXPECT_EQ(mt->subtype, o.bits == 32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24);
        EXPECT_TRUE(mt->bFixedSizeSamples);
        const BITMAPINFOHEADER& bmi = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
        EXPECT_EQ(bmi.biWidth, o.maxW);
        EXPECT_EQ(bmi.biHeight, o.maxH);
        EXPECT_EQ(bmi.biBitCount, o.bits);
        EXPECT_EQ(mt->lSampleSize, ULONG(o.maxW * o.maxH * o.bits / 8));
        EXPECT_EQ(mt->cbFormat, 88u);
        EXPECT_EQ(caps.MinOutputSize.cx, o.minW);
        EXPECT_EQ(caps.MinOutputSize.cy, o.minH);
        EXPECT_EQ(caps.MaxOutputSize.cx, o.maxW);
        EXPECT_EQ(caps.MaxOutputSize.cy, o.maxH);
        EXPECT_EQ(caps.OutputGranularityX, o.step);
        EXPECT_EQ(caps.OutputGranularityY, o.step);
        // The capability's own type is one the pin takes, both ways.
        EXPECT_EQ(cam.pin->QueryAccept(mt), S_OK);
        EXPECT_EQ(cam.config->SetFormat(mt), S_OK);
        DeleteMediaType(mt);
        if (index == 0) first = caps;
    }
    // Past the last one: S_FALSE, and nothing written, so an enumeration ends.
    {
        AM_MEDIA_TYPE* mt = reinterpret_cast<AM_MEDIA_TYPE*>(0x1);
        BYTE caps[128];
        std::memset(caps, 0x77, sizeof caps);
        EXPECT_EQ(cam.config->GetStreamCaps(count, &mt, caps), S_FALSE);
        EXPECT_EQ(cam.config->GetStreamCaps(1000, &mt, caps), S_FALSE);
        EXPECT_EQ(mt, reinterpret_cast<AM_MEDIA_TYPE*>(0x1));
        EXPECT_EQ(caps[0], 0x77);
        EXPECT_EQ(caps[127], 0x77);
        EXPECT_EQ(cam.config->GetStreamCaps(-1, &mt, caps), E_INVALIDARG);
        EXPECT_EQ(mt, reinterpret_cast<AM_MEDIA_TYPE*>(0x1));
    }
    // Back to the default frame for what follows.
    {
        AM_MEDIA_TYPE* mt = nullptr;
        BYTE caps[128];
        ASSERT_EQ(cam.config->GetStreamCaps(0, &mt, caps), S_OK);
        ASSERT_EQ(cam.config->SetFormat(mt), S_OK);
        DeleteMediaType(mt);
    }
    struct Field {
        const char* name;
        LONGLONG got, want;
    };
    Field fields[] = {
        {"InputSize.cx", first.InputSize.cx, 320},
        {"InputSize.cy", first.InputSize.cy, 240},
        {"MinCroppingSize.cx", first.MinCroppingSize.cx, 320},
        {"MaxCroppingSize.cy", first.MaxCroppingSize.cy, 240},
        {"CropGranularityX", first.CropGranularityX, 320},
        {"CropGranularityY", first.CropGranularityY, 240},
        {"CropAlignX", first.CropAlignX, 0},
        {"MinOutputSize.cx", first.MinOutputSize.cx, 320},
        {"MaxOutputSize.cy", first.MaxOutputSize.cy, 240},
        {"OutputGranularityX", first.OutputGranularityX, 0},
        {"StretchTapsX", first.StretchTapsX, 0},
        {"MinFrameInterval", first.MinFrameInterval, 100000},
        {"MaxFrameInterval", first.MaxFrameInterval, 50000000},
        {"MinBitsPerSecond", first.MinBitsPerSecond, 368640},
        {"MaxBitsPerSecond", first.MaxBitsPerSecond, 92160000},
        {"VideoStandard", first.VideoStandard, 0},
    };
    for (const Field& f : fields) EXPECT_EQ(f.got, f.want) << f.name;
    EXPECT_EQ(first.guid, FORMAT_VideoInfo);
    BYTE caps[128];
    AM_MEDIA_TYPE* mt = nullptr;
    EXPECT_EQ(cam.config->GetStreamCaps(0, nullptr, caps), E_POINTER);
    EXPECT_EQ(cam.config->GetStreamCaps(0, &mt, nullptr), E_POINTER);

    // SetFormat takes only types the pin delivers; every other one changes nothing.
    EXPECT_EQ(cam.config->GetFormat(nullptr), E_POINTER);
    ASSERT_EQ(cam.config->GetFormat(&mt), S_OK);
    CMediaType before(*mt);
    DeleteMediaType(mt);
    EXPECT_EQ(cam.config->SetFormat(nullptr), E_POINTER);
    auto interval = [](LONG width, LONG height, REFERENCE_TIME rt,
                       const GUID& subtype = MEDIASUBTYPE_RGB24) {
        CMediaType mt = FrameType(width, height, subtype);
        reinterpret_cast<VIDEOINFOHEADER*>(mt.Format())->AvgTimePerFrame = rt;
        return mt;
    };
    struct Refused {
        const char* name;
        CMediaType type;
    };
    Refused refused[] = {
        {"641 x 480", interval(641, 480, 1000000)},
        {"RGB565", interval(320, 240, 1000000, MEDIASUBTYPE_RGB565)},
        {"40-byte format block", interval(320, 240, 1000000)},
        {"FORMAT_None", interval(320, 240, 1000000)},
        {"variable-size samples", interval(320, 240, 1000000)},
        {"interval 0", interval(320, 240, 0)},
        {"interval 99999", interval(320, 240, 99999)},
        {"interval 50000001", interval(320, 240, 50000001)},
    };
    refused[2].type.ReallocFormatBuffer(40);
    refused[3].type.SetFormatType(&FORMAT_None);
    refused[4].type.SetVariableSize();
    for (Refused& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(cam.config->SetFormat(&r.type), VFW_E_INVALIDMEDIATYPE);
        ASSERT_EQ(cam.config->GetFormat(&mt), S_OK);
        EXPECT_TRUE(CMediaType(*mt) == before);
        DeleteMediaType(mt);
    }
    for (REFERENCE_TIME rt : {REFERENCE_TIME(100000), REFERENCE_TIME(50000000)}) {
        CMediaType edge = interval(320, 240, rt);
        EXPECT_EQ(cam.config->SetFormat(&edge), S_OK) << rt;
    }

    // An accepted type with another frame interval becomes the current type (unconnected: no
    // reconnection), and the capability's type keeps that interval.
    CMediaType slower = FrameType(320, 240);
    reinterpret_cast<VIDEOINFOHEADER*>(slower.Format())->AvgTimePerFrame = 2000000;
    ASSERT_EQ(cam.config->SetFormat(&slower), S_OK);
    ASSERT_EQ(cam.config->GetFormat(&mt), S_OK);
    EXPECT_TRUE(CMediaType(*mt) == slower);
    DeleteMediaType(mt);
    ASSERT_EQ(cam.config->GetStreamCaps(0, &mt, caps), S_OK);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame, 2000000);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->dwBitRate, 0u);
    DeleteMediaType(mt);
}

// Covers the one property the pin answers, its category, with each combination of data buffer and
// size pointer that a caller may pass.
TEST(CameraPropertySet, PinCategoryOnly) {
    CameraModule module;
    Camera cam(module);
    ASSERT_TRUE(cam.Ready());
    struct Case {
        const char* name;
        const GUID* set;
        DWORD id;
        bool data;
        DWORD cbData;
        bool sizeOut;
        HRESULT want;
        DWORD wantSize;  // ~0u: untouched
    };
    // The needed size, 16 bytes for a GUID, is reported even when the 15-byte buffer is refused,
    // so a caller can ask again with enough room. One of the two output pointers is enough;
    // E_POINTER comes only when both are null. An unsupported property or set is refused before
    // the size is written. The capture category GUID serves in the last row merely as a set that
    // is not the pin's.
    const Case cases[] = {
        {"category", &AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, true, 16, true, S_OK, 16},
        {"category without size out", &AMPROPSETID_Pin, 0, true, 16, false, S_OK, ~0u},
        {"size query", &AMPROPSETID_Pin, 0, false, 0, true, S_OK, 16},
        {"15-byte buffer", &AMPROPSETID_Pin, 0, true, 15, true, E_UNEXPECTED, 16},
        {"no pointers", &AMPROPSETID_Pin, 0, false, 0, false, E_POINTER, ~0u},
        {"medium", &AMPROPSETID_Pin, AMPROPERTY_PIN_MEDIUM, true, 16, true, E_PROP_ID_UNSUPPORTED,
         ~0u},
        {"other set", &PIN_CATEGORY_CAPTURE, 0, true, 16, true, E_PROP_SET_UNSUPPORTED, ~0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GUID data = GUID_NULL;
        // A value that no successful call returns, so an untouched size can be told from a written
        // one.
        DWORD size = ~0u;
        EXPECT_EQ(cam.props->Get(*c.set, c.id, nullptr, 0, c.data ? &data : nullptr, c.cbData,
                                 c.sizeOut ? &size : nullptr),
                  c.want);
        EXPECT_EQ(size, c.wantSize);
        // The category is expected only when the call succeeds and a buffer was passed. The size
        // query succeeds without one, and after a failure the buffer must still be all zero.
        EXPECT_EQ(data, c.want == S_OK && c.data ? PIN_CATEGORY_CAPTURE : GUID_NULL);
    }
    DWORD support = 0;
    EXPECT_EQ(cam.props->QuerySupported(AMPROPSETID_Pin, 0, &support), S_OK);
    EXPECT_EQ(support, DWORD(KSPROPERTY_SUPPORT_GET));
    // The support pointer is optional: a null one still tells the caller whether the property is
    // supported.
    EXPECT_EQ(cam.props->QuerySupported(AMPROPSETID_Pin, 0, nullptr), S_OK);
    EXPECT_EQ(cam.props->QuerySupported(AMPROPSETID_Pin, 1, &support), E_PROP_ID_UNSUPPORTED);
    EXPECT_EQ(cam.props->QuerySupported(GUID_NULL, 0, &support), E_PROP_SET_UNSUPPORTED);
    GUID g{};
    // Fits the support flags above, which offer reading only: even a well-formed 16-byte GUID is
    // not taken.
    EXPECT_EQ(cam.props->Set(AMPROPSETID_Pin, 0, nullptr, 0, &g, 16), E_NOTIMPL);
}

TEST(CameraObjects, InterfacesFlagsAndPages) {
    CameraModule module;
    Camera cam(module);
    ASSERT_TRUE(cam.Ready());
    ComPtr<IAMFilterMiscFlags> flags;
    ASSERT_EQ(cam.filter.As(IID_IAMFilterMiscFlags, &flags), S_OK);
    // The value 2 is AM_FILTER_MISC_FLAGS_IS_SOURCE, by which the filter graph knows a live
    // source.
    EXPECT_EQ(flags->GetMiscFlags(), 2u);
    // The pin's own interfaces are the pin's only.
    for (const GUID* iid : {&IID_IMjpgClientStream, &IID_IAMStreamConfig, &IID_IKsPropertySet}) {
        ComPtr<IUnknown> p;
        EXPECT_EQ(cam.filter->QueryInterface(*iid, p.AsVoidOut()), E_NOINTERFACE);
    }
    ComPtr<IUnknown> p;
    EXPECT_EQ(cam.pin->QueryInterface(IID_IMJpgFilter, p.AsVoidOut()), E_NOINTERFACE);
    EXPECT_EQ(cam.filter->QueryInterface(IID_IMJpgFilter, nullptr), E_POINTER);
    PIN_INFO info{};
    ASSERT_EQ(cam.pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"Capture");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    // QueryPinInfo hands out the filter with a reference added. Without this release the filter
    // would outlive the Camera object.
    if (info.pFilter) info.pFilter->Release();

    struct PageCase {
        const char* name;
        IUnknown* object;
        CLSID page;
    };
    // The filter and its pin each name one page of their own. The object pointers are borrowed
    // from cam and need no release.
    PageCase pages[] = {{"filter", cam.filter.Get(), CLSID_TsIpCamProperties},
                        {"pin", cam.pin, CLSID_TsIpCamStreamProperties}};
    for (const PageCase& c : pages) {
        SCOPED_TRACE(c.name);
        ComPtr<ISpecifyPropertyPages> specify;
        ASSERT_EQ(c.object->QueryInterface(IID_ISpecifyPropertyPages, specify.AsVoidOut()), S_OK);
        CAUUID ca{};
        ASSERT_EQ(specify->GetPages(&ca), S_OK);
        ASSERT_EQ(ca.cElems, 1u);
        EXPECT_EQ(ca.pElems[0], c.page);
        // GetPages allocates the array with the COM task allocator and leaves it to the caller to
        // free.
        CoTaskMemFree(ca.pElems);
        EXPECT_EQ(specify->GetPages(nullptr), E_POINTER);
    }

    // Quality messages are absorbed, never passed on.
    ComPtr<IQualityControl> quality;
    ASSERT_EQ(cam.pin->QueryInterface(IID_IQualityControl, quality.AsVoidOut()), S_OK);
    // Proportions 999 and 1001 lie just on either side of 1000, the value that asks for no change
    // of rate. Both message types must return S_OK on a pin that is connected to nothing.
    EXPECT_EQ(quality->Notify(nullptr, Quality{Flood, 999, 0, 0}), S_OK);
    EXPECT_EQ(quality->Notify(nullptr, Quality{Famine, 1001, 0, 0}), S_OK);
}

}  // namespace
