// Encoding and decoding of the FilterData value.
//
// Layout, little-endian: "TSF2", merit, pin count; per pin: flags, instances, type count,
// (major, minor) GUID pairs, medium count, (GUID, dw1, dw2) mediums, a byte saying whether a
// category GUID follows, and that GUID.
#include "filter_data.h"

#include <cstring>

namespace tsds {

namespace {

// Converts a filter's registration between the REGFILTER2 structure and a flat byte string.
// EncodeFilterData first normalises either structure version into StoredPin records, then puts
// them out through Writer; DecodeFilterData walks the bytes through Reader in exactly the same
// field order. A change to one side must be matched in the other. Both apply the same item limit,
// so whatever the encoder accepts stays within the decoder's bounds.
constexpr BYTE kMagic[4] = {'T', 'S', 'F', '2'};
// More than any filter has; bounds the work a corrupt value can cause.
constexpr DWORD kMaxItems = 1024;

// Appends fields to a vector it does not own, which must outlive it. Integers go out byte by byte,
// so the result does not depend on the host's byte order or structure padding.
class Writer {
  public:
    explicit Writer(std::vector<BYTE>* out) : out_(out) {}
    void Bytes(const void* p, size_t n) {
        const BYTE* b = static_cast<const BYTE*>(p);
        out_->insert(out_->end(), b, b + n);
    }
    void Dword(DWORD v) {
        // Lowest byte first: 0x00600000 becomes 00 00 60 00.
        BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
        Bytes(b, 4);
    }
    void Guid(const GUID& g) {
        Dword(g.Data1);
        // Data2 and Data3 are numbers and go lowest byte first, while Data4 is a byte array and
        // keeps its order. A GUID takes 16 bytes.
        BYTE b[4] = {BYTE(g.Data2), BYTE(g.Data2 >> 8), BYTE(g.Data3), BYTE(g.Data3 >> 8)};
        Bytes(b, 4);
        Bytes(g.Data4, 8);
    }

  private:
    std::vector<BYTE>* out_;
};

// Reads fields in sequence, and returns false once the input is too short. After a failure the
// outputs may be partly filled and the position may have moved, so callers must give up at the
// first false.
class Reader {
  public:
    explicit Reader(const std::vector<BYTE>& in) : in_(in) {}
    bool Bytes(void* p, size_t n) {
        // Subtracting cannot underflow, because pos_ grows only by amounts that passed this check;
        // pos_ + n could wrap for a huge n.
        if (in_.size() - pos_ < n) return false;
        std::memcpy(p, in_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    bool Dword(DWORD* v) {
        BYTE b[4];
        if (!Bytes(b, 4)) return false;
        *v = DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
        return true;
    }
    bool Guid(GUID* g) {
        BYTE b[4];
        if (!Dword(&g->Data1) || !Bytes(b, 4) || !Bytes(g->Data4, 8)) return false;
        g->Data2 = WORD(b[0] | b[1] << 8);
        g->Data3 = WORD(b[2] | b[3] << 8);
        return true;
    }
    bool AtEnd() const { return pos_ == in_.size(); }

  private:
    // Held by reference, so the vector must stay alive and unchanged while reading.
    const std::vector<BYTE>& in_;
    size_t pos_ = 0;
};

GUID OrNull(const CLSID* p) {
    return p ? *p : GUID_NULL;
}

}  // namespace

// All input is validated and gathered before the output vector is cleared, so E_INVALIDARG leaves
// the caller's data untouched.
HRESULT EncodeFilterData(const REGFILTER2& rf2, std::vector<BYTE>* data) {
    std::vector<StoredPin> pins;
    if (rf2.dwVersion == 1) {
        // A null array is fine with a count of zero, but not with a positive one.
        if (rf2.cPins > kMaxItems || (rf2.cPins && !rf2.rgPins)) return E_INVALIDARG;
        for (ULONG i = 0; i < rf2.cPins; ++i) {
            const REGFILTERPINS& p = rf2.rgPins[i];
            if (p.nMediaTypes > kMaxItems || (p.nMediaTypes && !p.lpMediaType)) return E_INVALIDARG;
            StoredPin pin{};
            // Version 1 describes a pin with separate booleans; they are folded into the flag bits
            // that version 2 uses, so both versions share one stored form.
            pin.flags = (p.bZero ? REG_PINFLAG_B_ZERO : 0) |
                        (p.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
                        (p.bMany ? REG_PINFLAG_B_MANY : 0) | (p.bOutput ? REG_PINFLAG_B_OUTPUT : 0);
            for (UINT t = 0; t < p.nMediaTypes; ++t)
                pin.types.push_back(
                    {OrNull(p.lpMediaType[t].clsMajorType), OrNull(p.lpMediaType[t].clsMinorType)});
            // Version 1 supplies no category, instance count or mediums here; the latter two stay
            // zero and empty from the initialiser.
            pin.category = GUID_NULL;
            pins.push_back(std::move(pin));
        }
    } else if (rf2.dwVersion == 2) {
        if (rf2.cPins2 > kMaxItems || (rf2.cPins2 && !rf2.rgPins2)) return E_INVALIDARG;
        for (ULONG i = 0; i < rf2.cPins2; ++i) {
            const REGFILTERPINS2& p = rf2.rgPins2[i];
            if (p.nMediaTypes > kMaxItems || (p.nMediaTypes && !p.lpMediaType) ||
                p.nMediums > kMaxItems || (p.nMediums && !p.lpMedium))
                return E_INVALIDARG;
            StoredPin pin{};
            pin.flags = p.dwFlags;
            pin.instances = p.cInstances;
            for (UINT t = 0; t < p.nMediaTypes; ++t)
                pin.types.push_back(
                    {OrNull(p.lpMediaType[t].clsMajorType), OrNull(p.lpMediaType[t].clsMinorType)});
            pin.mediums.assign(p.lpMedium, p.lpMedium + p.nMediums);
            pin.category = OrNull(p.clsPinCategory);
            pins.push_back(std::move(pin));
        }
    } else {
        return E_INVALIDARG;
    }

    data->clear();
    Writer w(data);
    w.Bytes(kMagic, 4);
    w.Dword(rf2.dwMerit);
    w.Dword(DWORD(pins.size()));
    // A pin with one type, no medium and no category takes 4 + 4 + 4 + 32 + 4 + 1 = 49 bytes. With
    // the 12-byte header, a filter with one such pin encodes to 61.
    for (const StoredPin& pin : pins) {
        w.Dword(pin.flags);
        w.Dword(pin.instances);
        w.Dword(DWORD(pin.types.size()));
        for (const StoredPinType& t : pin.types) {
            w.Guid(t.major);
            w.Guid(t.minor);
        }
        w.Dword(DWORD(pin.mediums.size()));
        for (const REGPINMEDIUM& m : pin.mediums) {
            w.Guid(m.clsMedium);
            w.Dword(m.dw1);
            w.Dword(m.dw2);
        }
        // GUID_NULL means no category and costs just this one byte, so an explicit GUID_NULL and a
        // null pointer are stored alike.
        const BYTE hasCategory = pin.category != GUID_NULL;
        w.Bytes(&hasCategory, 1);
        if (hasCategory) w.Guid(pin.category);
    }
    return S_OK;
}

bool DecodeFilterData(const std::vector<BYTE>& data, StoredFilter* filter) {
    Reader r(data);
    BYTE magic[4];
    DWORD pinCount;
    // Decoding fills a local, and the caller's filter is assigned only after everything has been
    // checked; on false it is unchanged.
    StoredFilter out;
    if (!r.Bytes(magic, 4) || std::memcmp(magic, kMagic, 4) != 0 || !r.Dword(&out.merit) ||
        !r.Dword(&pinCount) || pinCount > kMaxItems)
        return false;
    for (DWORD i = 0; i < pinCount; ++i) {
        StoredPin pin{};
        DWORD typeCount, mediumCount;
        // The count is checked before its loop runs, so a corrupt value cannot demand billions of
        // entries.
        if (!r.Dword(&pin.flags) || !r.Dword(&pin.instances) || !r.Dword(&typeCount) ||
            typeCount > kMaxItems)
            return false;
        for (DWORD t = 0; t < typeCount; ++t) {
            StoredPinType type;
            if (!r.Guid(&type.major) || !r.Guid(&type.minor)) return false;
            pin.types.push_back(type);
        }
        if (!r.Dword(&mediumCount) || mediumCount > kMaxItems) return false;
        for (DWORD m = 0; m < mediumCount; ++m) {
            REGPINMEDIUM medium;
            if (!r.Guid(&medium.clsMedium) || !r.Dword(&medium.dw1) || !r.Dword(&medium.dw2))
                return false;
            pin.mediums.push_back(medium);
        }
        BYTE hasCategory;
        // The encoder writes just 0 or 1, so any other value marks the data as damaged or out of
        // step.
        if (!r.Bytes(&hasCategory, 1) || hasCategory > 1) return false;
        pin.category = GUID_NULL;
        if (hasCategory && !r.Guid(&pin.category)) return false;
        out.pins.push_back(std::move(pin));
    }
    // Leftover bytes mean the counts do not describe this data, so the whole value is rejected.
    if (!r.AtEnd()) return false;
    *filter = std::move(out);
    return true;
}

}  // namespace tsds
