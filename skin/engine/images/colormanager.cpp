// The row converters, the palettes and the gamma and YCbCr tables.
#include "skin/engine/images/colormanager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skin {
namespace {

// Converts rows of samples between colour schemes and depths, and builds matching palettes. The
// setters check a value and mark the setup as changed; the next ConvertRow then runs
// PrepareConversion, which picks one row method from the schemes and depths, and calls that method
// through a member pointer. The row methods share the option flags and the gamma and chroma
// tables, so these must be ready before a row is converted. In each of them the mask selects
// target pixels, while the source moves on only for pixels taken.
int RoundEven(double v) { return int(std::nearbyint(v)); }

bool IsRgbLike(TColorScheme s) { return s == csRGB || s == csRGBA; }
bool IsBgrLike(TColorScheme s) { return s == csBGR || s == csBGRA; }

uint16_t Swap16(uint16_t v) { return uint16_t(v << 8 | v >> 8); }
// Puts the low byte first whatever the machine. Samples stored high byte first are turned round by
// Swap16 when coNeedByteSwap is set.
uint16_t Native16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void PutNative16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Walks the pixels of a row under a mask: bit 7 of the mask for pixel 0, rotating right.
class MaskWalk {
public:
    explicit MaskWalk(uint8_t mask) : m_mask(mask) {}
    bool Take()
    {
        const bool take = (m_mask & m_bit) != 0;
        // After pixel 7 the bit 0x01 returns to 0x80, so the mask repeats every eight pixels. Take
        // has to be called once for each target pixel, taken or not, to keep in step.
        m_bit = uint8_t(m_bit >> 1 | m_bit << 7);
        return take;
    }

private:
    uint8_t m_mask;
    uint8_t m_bit = 0x80;
};

// Reads and writes values of any width from 1 to 8 bits packed from the most significant bit, or 16
// bits in native order.
unsigned ReadPacked(const uint8_t* row, size_t index, int bits)
{
    if (bits == 16)
        return Native16(row + index * 2);
    if (bits == 8)
        return row[index];
    unsigned value = 0;
    // Counts bits from the start of the row, so a value may cross a byte border: index 2 at 3 bits
    // covers bits 6, 7 and 8.
    const size_t first = index * size_t(bits);
    for (int i = 0; i < bits; ++i) {
        const size_t bit = first + size_t(i);
        value = value << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return value;
}

void WritePacked(uint8_t* row, size_t index, int bits, unsigned value)
{
    if (bits == 16) {
        PutNative16(row + index * 2, uint16_t(value));
        return;
    }
    if (bits == 8) {
        row[index] = uint8_t(value);
        return;
    }
    const size_t first = index * size_t(bits);
    for (int i = 0; i < bits; ++i) {
        const size_t bit = first + size_t(i);
        const uint8_t mask = uint8_t(0x80 >> (bit % 8));
        // Sets or clears one bit at a time and leaves the neighbouring values in the byte as they
        // were, so pixels left out by a mask survive.
        if (value >> (bits - 1 - i) & 1)
            row[bit / 8] |= mask;
        else
            row[bit / 8] &= uint8_t(~mask);
    }
}

} // namespace

uint8_t ClampToByte(int value) { return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); }

uint16_t MulDiv16(uint16_t value, uint16_t multiplier, uint16_t divisor)
{
    // The largest product, 65535 x 65535, still fits 32 bits. The quotient is cut off, not
    // rounded, and a zero divisor gives 0.
    return divisor == 0 ? 0 : uint16_t(uint32_t(value) * multiplier / divisor);
}

// Fills the gamma table at once, so that it is usable before anyone calls SetGamma.
TColorManager::TColorManager() { SetGamma(1, 2.2f); }

// Does not return. The checks in the callers rely on this: a rejected value is thrown out before
// the field is assigned.
void TColorManager::Error(const char16_t* message) { throw EColorConversionError(message); }

static const char16_t* const kBadDepth = u"Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
static const char16_t* const kBadCount = u"Sample count per pixel does not correspond to the given color scheme.";

void TColorManager::SetSourceBitsPerSample(int value)
{
    if (value <= 0 || value > 16)
        Error(kBadDepth);
    // The flag is only added to, so setting an equal value afterwards does not cancel a change
    // still waiting for PrepareConversion.
    FChanged |= value != FSourceBPS;
    FSourceBPS = value;
}

void TColorManager::SetTargetBitsPerSample(int value)
{
    if (value <= 0 || value > 16)
        Error(kBadDepth);
    FChanged |= value != FTargetBPS;
    FTargetBPS = value;
}

void TColorManager::SetSourceSamplesPerPixel(int value)
{
    // The row methods do not read this count; they take the number of samples from the scheme and
    // the alpha option.
    if (value <= 0 || value > 4)
        Error(kBadCount);
    FChanged |= value != FSourceSPP;
    FSourceSPP = value;
}

void TColorManager::SetTargetSamplesPerPixel(int value)
{
    if (value <= 0 || value > 4)
        Error(kBadCount);
    FChanged |= value != FTargetSPP;
    FTargetSPP = value;
}

void TColorManager::SetSourceColorScheme(TColorScheme value)
{
    // The scheme also decides the chroma centres in InitYCbCrTables, so a change has to lead to a
    // new preparation.
    FChanged |= value != FSourceScheme;
    FSourceScheme = value;
}

void TColorManager::SetTargetColorScheme(TColorScheme value)
{
    FChanged |= value != FTargetScheme;
    FTargetScheme = value;
}

TManagerPixelFormat TColorManager::FormatOf(int spp, int bps)
{
    if (spp == 1) {
        if (bps == 1)
            return mpf1bit;
        // Depths of 2 and 3 bits go into the 4-bit format as well; 5 to 7 bits fall through to
        // mpfCustom.
        if (bps >= 2 && bps <= 4)
            return mpf4bit;
        if (bps >= 8)
            return mpf8bit;
    } else if (spp == 3) {
        // Three samples of up to 5 bits fit the 15-bit format; deeper ones are reported as 24-bit,
        // 16-bit samples included.
        return bps <= 5 ? mpf15bit : mpf24bit;
    } else if (spp == 4 && bps >= 8) {
        return mpf32bit;
    }
    return mpfCustom;
}

void TColorManager::SetGamma(float mainGamma, float displayGamma)
{
    // A value that is zero, negative or not a number is replaced by the default, which keeps the
    // division below defined.
    FMainGamma = mainGamma > 0 ? mainGamma : 1;
    FDisplayGamma = displayGamma > 0 ? displayGamma : 2.2f;
    const float g = 1 / (FMainGamma * FDisplayGamma);
    // Maps 0 to 0 and 255 to 255 and lifts what lies between: with gammas 1 and 2.2, entry 128 is
    // 186.
    for (int i = 0; i < 256; ++i)
        FGammaTable[i] = ClampToByte(RoundEven(std::pow(i / 255.0, double(g)) * 255));
}

void TColorManager::InitYCbCrTables()
{
    const float lr = FYCbCrCoefficients[0], lg = FYCbCrCoefficients[1], lb = FYCbCrCoefficients[2];
    // The green factors follow from the other two, and lg must not be zero. Coefficients 0.299,
    // 0.587 and 0.114 give fr = 1.402, fb = 1.772, frg = 0.714 and fbg = 0.344.
    const float fr = 2 - 2 * lr, fb = 2 - 2 * lb, frg = lr * fr / lg, fbg = lb * fb / lg;
    FCrToRedTable.assign(256, 0);
    FCbToBlueTable.assign(256, 0);
    FCrToGreenTable.assign(256, 0);
    FCbToGreenTable.assign(256, 0);
    const bool photo = FSourceScheme == csPhotoYCC;
    for (int i = 0; i < 256; ++i) {
        // The centre is the chroma value that adds nothing: 128 for both in YCbCr, 137 for red and
        // 156 for blue in PhotoYCC.
        const int dr = i - (photo ? 137 : 128), db = i - (photo ? 156 : 128);
        FCrToRedTable[size_t(i)] = RoundEven(double(fr) * dr);
        FCbToBlueTable[size_t(i)] = RoundEven(double(fb) * db);
        // Both green tables are stored negated, so RowModel adds all the entries.
        FCrToGreenTable[size_t(i)] = -RoundEven(double(frg) * dr);
        FCbToGreenTable[size_t(i)] = -RoundEven(double(fbg) * db);
    }
}

void TColorManager::PrepareConversion()
{
    // Cleared first, so a combination without a method leaves null and ConvertRow raises an error
    // instead of using the method of an earlier setup.
    FRowConversion = nullptr;
    // Grey with alpha counts here as a source but not as a target: its alpha can be dropped, not
    // produced.
    const bool sourceIndexed = FSourceScheme == csIndexed || FSourceScheme == csG || FSourceScheme == csGA;
    const bool targetIndexed = FTargetScheme == csIndexed || FTargetScheme == csG;
    if (sourceIndexed != targetIndexed)
        Error(u"Conversion between indexed and non-indexed pixel formats is not supported.");
    auto alpha = [](TColorScheme s) { return s == csGA || s == csRGBA || s == csBGRA; };
    // The alpha bit follows the scheme, whatever the caller had set; the other option bits are
    // kept.
    SourceOptions = alpha(FSourceScheme) ? SourceOptions | coAlpha : SourceOptions & ~unsigned(coAlpha);
    TargetOptions = alpha(FTargetScheme) ? TargetOptions | coAlpha : TargetOptions & ~unsigned(coAlpha);
    const int s = FSourceBPS, t = FTargetBPS;
    const bool rgbTarget = IsRgbLike(FTargetScheme), bgrTarget = IsBgrLike(FTargetScheme);
    FTargetBGR = bgrTarget;
    switch (FSourceScheme) {
    case csIndexed:
        FRowConversion = &TColorManager::RowIndexed;
        break;
    case csG:
        // RowGray works in whole bytes, so 16-bit grey to or from fewer than 8 bits finds no
        // method.
        if (s != 16 && t != 16)
            FRowConversion = &TColorManager::RowIndexed;
        else if (s >= 8 && t >= 8)
            FRowConversion = &TColorManager::RowGray;
        break;
    case csGA:
        // Grey and alpha are stepped over as whole bytes, hence no packed depths.
        if ((s == 8 || s == 16) && (t == 8 || t == 16))
            FRowConversion = &TColorManager::RowGray;
        break;
    case csRGB:
    case csRGBA:
    case csBGR:
    case csBGRA:
        if (rgbTarget || bgrTarget)
            FRowConversion = &TColorManager::RowRGB;
        break;
    case csYCbCr:
    case csPhotoYCC:
        if (rgbTarget || bgrTarget) {
            // RowModel reads these tables without a check, so they are filled before it is chosen.
            InitYCbCrTables();
            FRowConversion = &TColorManager::RowModel;
        }
        break;
    case csCMYK:
    case csCIELab:
        if (rgbTarget || bgrTarget)
            FRowConversion = &TColorManager::RowModel;
        break;
    default:
        break;
    }
    // Reached only when nothing was thrown. After a scheme error the flag stays as it was, and a
    // pending change is tried again at the next row.
    FChanged = false;
}

void TColorManager::ConvertRow(const uint8_t* const* source, size_t planes, uint8_t* target, unsigned count, uint8_t mask)
{
    // Runs before the argument test, so a bad setup is reported even for an empty call.
    if (FChanged)
        PrepareConversion();
    if (!FRowConversion)
        Error(u"Color conversion failed. Could not find a proper method.");
    if (planes == 0 || !source || !target)
        return;
    (this->*FRowConversion)(source, planes, target, count, mask);
}

// One colour or alpha sample of the source in the target's depth (8 or 16 bits).
uint16_t TColorManager::Sample(const uint8_t* p, bool alpha) const
{
    // Alpha is a coverage and not a brightness, so gamma leaves it out.
    const bool gamma = (TargetOptions & coApplyGamma) && !alpha;
    const bool swap = SourceOptions & coNeedByteSwap;
    if (FSourceBPS == 8) {
        const uint8_t v = gamma ? FGammaTable[p[0]] : p[0];
        if (FTargetBPS == 8)
            return v;
        // Equals v x 257, which repeats the byte: 128 becomes 32896, or 0x8080, and 255 becomes
        // 65535.
        const uint16_t wide = uint16_t(v * 65535 / 255);
        return swap ? Swap16(wide) : wide;
    }
    uint16_t raw = Native16(p);
    if (swap)
        raw = Swap16(raw);
    // The gamma table has 256 entries and serves 8-bit values, so 16-bit samples pass unchanged
    // apart from the byte order.
    if (FTargetBPS == 16)
        return raw;
    const uint8_t v = uint8_t(raw * 255 / 65535);
    return gamma ? FGammaTable[v] : v;
}

void TColorManager::PutSample(uint8_t* p, uint16_t value) const
{
    if (FTargetBPS == 8)
        p[0] = uint8_t(value);
    else
        PutNative16(p, value);
}

void TColorManager::RowRGB(const uint8_t* const* source, size_t planes, uint8_t* target, unsigned count, uint8_t mask)
{
    // Other depths return with the target untouched and no error.
    if ((FSourceBPS != 8 && FSourceBPS != 16) || (FTargetBPS != 8 && FTargetBPS != 16))
        return;
    const bool sourceAlpha = SourceOptions & coAlpha, targetAlpha = TargetOptions & coAlpha;
    const bool sourceBGR = IsBgrLike(FSourceScheme);
    // Rows whose source and target share the same channel order do not qualify and take the
    // general loop below.
    if (FSourceBPS == 8 && FTargetBPS == 8 && mask == 0xFF && planes == 1 && !(TargetOptions & coApplyGamma) &&
        sourceBGR != FTargetBGR) {
        // The common case of whole rows of 8-bit samples: red and blue trade places.
        const uint8_t* s = source[0];
        if (sourceAlpha && targetAlpha) {
            unsigned i = 0;
#if defined(__SSE2__)
            // Four pixels a step: the same exchange in each 32-bit lane.
            const __m128i between = _mm_set1_epi32(int(0xFF00FF00u)), lowest = _mm_set1_epi32(0xFF);
            // Loads and stores need no alignment. Of 10 pixels, 8 are done here and the advanced
            // pointers leave 2 to the loop that follows.
            for (; i + 4 <= count; i += 4, s += 16, target += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
                const __m128i red = _mm_and_si128(_mm_srli_epi32(v, 16), lowest);
                const __m128i blue = _mm_slli_epi32(_mm_and_si128(v, lowest), 16);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(target),
                                 _mm_or_si128(_mm_and_si128(v, between), _mm_or_si128(red, blue)));
            }
#endif
            for (; i < count; ++i, s += 4, target += 4) {
                uint32_t v;
                std::memcpy(&v, s, 4);
                // Keeps alpha and green and exchanges the outer colours: 0xAABBCCDD becomes
                // 0xAADDCCBB. The pixel is read whole before it is written, so source and target
                // may be the same row.
                v = (v & 0xFF00FF00u) | (v >> 16 & 0xFF) | (v & 0xFF) << 16;
                std::memcpy(target, &v, 4);
            }
        } else {
            const int ss = sourceAlpha ? 4 : 3, ts = targetAlpha ? 4 : 3;
            for (unsigned i = 0; i < count; ++i, s += ss, target += ts) {
                // Overwrites byte 0 before s[0] is read, so here the target must not be the source
                // row. A fourth target byte is stepped over and keeps its value.
                target[0] = s[2];
                target[1] = s[1];
                target[2] = s[0];
            }
        }
        return;
    }
    const int ss = FSourceBPS / 8, ts = FTargetBPS / 8;
    const int sourceSamples = sourceAlpha ? 4 : 3, targetSamples = targetAlpha ? 4 : 3;
    // With fewer planes than samples, all samples are taken as interleaved in the first plane.
    const bool planar = planes >= size_t(sourceSamples);
    const uint8_t* plane[4] = {source[0], planar ? source[1] : nullptr, planar ? source[2] : nullptr,
                               planar && sourceAlpha ? source[3] : nullptr};
    // Counts source pixels, while i counts target pixels: mask 0x88 and count 8 put source pixels
    // 0 and 1 into target pixels 0 and 4.
    size_t converted = 0;
    MaskWalk walk(mask);
    for (unsigned i = 0; i < count; ++i, target += targetSamples * ts) {
        if (!walk.Take())
            continue;
        const uint8_t* at[4];
        // In interleaved 16-bit RGB, sample 1 of pixel 2 starts at byte (2 x 3 + 1) x 2 = 14.
        for (int k = 0; k < sourceSamples; ++k)
            at[k] = planar ? plane[k] + converted * ss : plane[0] + (converted * sourceSamples + k) * ss;
        ++converted;
        // Channels in red, green, blue order.
        const uint8_t* r = sourceBGR ? at[2] : at[0];
        const uint8_t* b = sourceBGR ? at[0] : at[2];
        PutSample(target + (FTargetBGR ? 2 : 0) * ts, Sample(r, false));
        PutSample(target + 1 * ts, Sample(at[1], false));
        PutSample(target + (FTargetBGR ? 0 : 2) * ts, Sample(b, false));
        // If the source has no alpha, the fourth target sample keeps what it held.
        if (sourceAlpha && targetAlpha)
            PutSample(target + 3 * ts, Sample(at[3], true));
    }
}

void TColorManager::RowModel(const uint8_t* const* source, size_t planes, uint8_t* target, unsigned count, uint8_t mask)
{
    if ((FSourceBPS != 8 && FSourceBPS != 16) || (FTargetBPS != 8 && FTargetBPS != 16))
        return;
    const int ss = FSourceBPS / 8, ts = FTargetBPS / 8;
    const int samples = FSourceScheme == csCMYK ? 4 : 3;
    const int targetSamples = (TargetOptions & coAlpha) ? 4 : 3;
    const bool planar = planes >= size_t(samples);
    const bool swap = SourceOptions & coNeedByteSwap;
    auto read = [&](size_t pixel, int k) -> int {
        const uint8_t* p = planar ? source[k] + pixel * ss : source[0] + (pixel * samples + size_t(k)) * ss;
        if (ss == 1)
            return p[0];
        uint16_t raw = Native16(p);
        if (swap)
            raw = Swap16(raw);
        // The colour arithmetic below works in 8 bits, so deeper samples are reduced here: 32768
        // becomes 127.
        return raw * 255 / 65535;
    };
    size_t converted = 0;
    MaskWalk walk(mask);
    for (unsigned i = 0; i < count; ++i, target += targetSamples * ts) {
        if (!walk.Take())
            continue;
        const int v0 = read(converted, 0), v1 = read(converted, 1), v2 = read(converted, 2);
        int r, g, b;
        switch (FSourceScheme) {
        case csCMYK: {
            const int k = read(converted, 3);
            // Expands (255 - c) x (255 - k) / 255, so no ink gives 255. For c = 100 and k = 50 it
            // is 19 - 100 - 50 + 255 = 124.
            r = ClampToByte(v0 * k / 255 - v0 - k + 255);
            g = ClampToByte(v1 * k / 255 - v1 - k + 255);
            b = ClampToByte(v2 * k / 255 - v2 - k + 255);
            break;
        }
        case csCIELab: {
            double l = v0;
            // Brings lightness stored as 0 to 255 to the range 0 to 100 that the formulas expect.
            // Either side's option is enough.
            if (TargetOptions & coLabByteRange || SourceOptions & coLabByteRange)
                l /= 2.55;
            const bool offset = (SourceOptions | TargetOptions) & coLabChromaOffset;
            // With the offset 128 is neutral; without it the byte is signed, so 200 means -56.
            const double a = offset ? v1 - 128 : int8_t(v1), bb = offset ? v2 - 128 : int8_t(v2);
            double x, y, z;
            // Near black the cube is replaced by a straight line. The two meet at the limit, where
            // both give y of about 0.00886.
            if (l < 7.9996) {
                y = l / 903.3;
                x = y + a / 3893.5;
                z = y - bb / 1557.4;
            } else {
                y = (l + 16) / 116;
                x = y + a / 500;
                z = y - bb / 200;
                x = x * x * x;
                y = y * y * y;
                z = z * z * z;
            }
            // The factors of each row add up to about 1, so L = 100 without chroma gives x = y = z
            // = 1 and white. Colours outside the RGB range are clamped.
            b = ClampToByte(RoundEven((0.099 * x - 0.198 * y + 1.099 * z) * 255));
            g = ClampToByte(RoundEven((-0.952 * x + 1.893 * y + 0.059 * z) * 255));
            r = ClampToByte(RoundEven((2.998 * x - 1.458 * y - 0.541 * z) * 255));
            break;
        }
        default: // YCbCr and PhotoYCC
            // The samples are 8-bit by now, so they index the 256 entries directly. Chroma at its
            // centre adds 0 and leaves a grey of level v0.
            b = ClampToByte(v0 + FCbToBlueTable[size_t(v1)]);
            g = ClampToByte(v0 + FCbToGreenTable[size_t(v1)] + FCrToGreenTable[size_t(v2)]);
            r = ClampToByte(v0 + FCrToRedTable[size_t(v2)]);
            break;
        }
        ++converted;
        // A 16-bit target gets the byte repeated, as in Sample. Neither gamma nor alpha is written
        // on this path.
        auto put = [&](int slot, int value) { PutSample(target + slot * ts, uint16_t(ts == 1 ? value : value * 65535 / 255)); };
        put(FTargetBGR ? 2 : 0, r);
        put(1, g);
        put(FTargetBGR ? 0 : 2, b);
    }
}

void TColorManager::RowGray(const uint8_t* const* source, size_t, uint8_t* target, unsigned count, uint8_t mask)
{
    const int ss = FSourceBPS / 8, ts = FTargetBPS / 8;
    // Steps over the alpha sample of a grey pixel: 16-bit grey with alpha moves 4 bytes for each
    // pixel taken.
    const int step = ((SourceOptions & coAlpha) ? 2 : 1) * ss;
    const bool swap = SourceOptions & coNeedByteSwap;
    const uint8_t* s = source[0];
    MaskWalk walk(mask);
    for (unsigned i = 0; i < count; ++i, target += ts) {
        if (!walk.Take())
            continue;
        unsigned v = ss == 1 ? s[0] : Native16(s);
        if (ss == 2 && swap)
            v = Swap16(uint16_t(v));
        // Equal depths need no scaling. Widening turns 255 into 65535, and narrowing cuts off the
        // fraction.
        if (ss == 1 && ts == 2)
            v = v * 65535 / 255;
        else if (ss == 2 && ts == 1)
            v = v * 255 / 65535;
        PutSample(target, uint16_t(v));
        s += step;
    }
}

void TColorManager::RowIndexed(const uint8_t* const* source, size_t, uint8_t* target, unsigned count, uint8_t mask)
{
    const int s = FSourceBPS, t = FTargetBPS;
    const bool swap = SourceOptions & coNeedByteSwap;
    // Packed values can be copied as they are when nothing is masked or swapped. The length rounds
    // up to whole bytes: 5 values of 3 bits take 2 bytes.
    if (s == t && mask == 0xFF && !(s == 16 && swap)) {
        std::copy(source[0], source[0] + (size_t(count) * size_t(s) + 7) / 8, target);
        return;
    }
    const uint16_t sourceMax = uint16_t((1u << s) - 1), targetMax = uint16_t((1u << t) - 1);
    size_t read = 0;
    MaskWalk walk(mask);
    for (unsigned i = 0; i < count; ++i) {
        if (!walk.Take())
            continue;
        // Source values are packed without gaps, so the read index moves only for pixels taken,
        // while the write below uses the target position i.
        unsigned v = ReadPacked(source[0], read++, s);
        if (s == 16 && swap)
            v = Swap16(uint16_t(v));
        // Nothing to scale: the bytes are already in order.
        if (s == 16 && t == 16) {
        } else if (s == 16) {
            v = MulDiv16(uint16_t(v), targetMax, 65535);
        } else if (t == 16) {
            // Stretches to the full range: a 4-bit 5 becomes 5 x 65535 / 15 = 21845. The swap
            // option then applies to the value written.
            v = MulDiv16(uint16_t(v), 65535, sourceMax);
            if (swap)
                v = Swap16(uint16_t(v));
        } else {
            // Maps maximum to maximum, so a 2-bit 2 becomes 10 in 4 bits. Index values change this
            // way too, and CreateColorPalette spreads its entries to match.
            v = MulDiv16(uint16_t(v), targetMax, sourceMax);
        }
        WritePacked(target, i, t, v);
    }
}

std::vector<uint32_t> TColorManager::CreateGrayscalePalette(bool minimumIsWhite)
{
    // A palette holds at most 256 entries, however many bits the target pixel has.
    const int bits = std::min(FTargetBPS * FTargetSPP, 8);
    const int n = 1 << bits;
    // 4 bits give 16 entries in steps of 17, from 0 to 255.
    const int step = n > 1 ? 255 / (n - 1) : 255;
    std::vector<uint32_t> palette(static_cast<size_t>(n), 0u);
    for (int i = 0; i < n; ++i) {
        int level = i * step;
        if (TargetOptions & coApplyGamma)
            level = FGammaTable[level];
        // The multiplication copies the level into all three channels: 0x11 becomes 0x111111. For
        // minimumIsWhite the order of the entries is reversed.
        palette[size_t(minimumIsWhite ? n - 1 - i : i)] = uint32_t(level) * 0x010101u;
    }
    return palette;
}

std::vector<uint32_t> TColorManager::CreateColorPalette(const uint8_t* const* data, size_t planes, int dataFormat,
                                                        unsigned colorCount, bool rgb)
{
    const unsigned n = std::min(colorCount, 256u);
    std::vector<uint32_t> palette;
    const bool gamma = TargetOptions & coApplyGamma;
    const bool swap = SourceOptions & coNeedByteSwap;
    auto c8 = [&](uint8_t v) { return gamma ? FGammaTable[v] : v; };
    auto c16 = [&](const uint8_t* p) {
        uint16_t raw = Native16(p);
        if (swap)
            raw = Swap16(raw);
        return c8(uint8_t(raw * 255 / 65535));
    };
    const bool planar = dataFormat == 2 || dataFormat == 3 || dataFormat == 6 || dataFormat == 7;
    // An unknown format or too few planes gives an empty palette, not an error.
    if (dataFormat < 0 || dataFormat > 7 || !data || (planar ? planes < 3 : planes < 1))
        return palette;
    for (unsigned i = 0; i < n; ++i) {
        uint8_t r = 0, g = 0, b = 0;
        switch (dataFormat) {
        case 0:
        case 1: {
            // Entries are 3 bytes apart in format 0 and 4 in format 1, whose fourth byte is
            // ignored.
            const uint8_t* p = data[0] + size_t(i) * (dataFormat == 0 ? 3 : 4);
            r = c8(rgb ? p[2] : p[0]);
            g = c8(p[1]);
            b = c8(rgb ? p[0] : p[2]);
            break;
        }
        case 2:
        case 3:
            r = c8(data[0][i]);
            g = c8(data[1][i]);
            b = c8(data[2][i]);
            break;
        case 4:
        case 5: {
            // Three 16-bit samples take 6 bytes; format 5 has a fourth one, which is skipped.
            const uint8_t* p = data[0] + size_t(i) * (dataFormat == 4 ? 6 : 8);
            r = c16(rgb ? p : p + 4);
            g = c16(p + 2);
            b = c16(rgb ? p + 4 : p);
            break;
        }
        default:
            r = c16(data[0] + size_t(i) * 2);
            g = c16(data[1] + size_t(i) * 2);
            b = c16(data[2] + size_t(i) * 2);
            break;
        }
        // Red goes into the low byte: r = 0x12, g = 0x34, b = 0x56 give 0x563412.
        palette.push_back(uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16);
    }
    // Re-spread to the target's values so that entries match what the indexed rows store.
    const int s = FSourceBPS, t = FTargetBPS;
    if (t <= 8 && s <= 16 && ((1 << s) - 1) != ((1 << t) - 1)) {
        // The entries are rebuilt from a copy, since assign wipes the palette first.
        const std::vector<uint32_t> old = palette;
        const int size = 1 << t;
        palette.assign(size_t(size), 0);
        for (int i = 0; i < size; ++i) {
            // Reverses the scaling of RowIndexed. From 4 to 8 bits it stores index 5 as 85, and
            // entry 85 takes old colour 85 x 15 / 255 = 5.
            const size_t from = MulDiv16(uint16_t(i), uint16_t((1 << s) - 1), uint16_t((1 << t) - 1));
            // Colours missing from a short source palette become black.
            palette[size_t(i)] = from < old.size() ? old[from] : 0;
        }
    }
    return palette;
}

} // namespace skin
