// Bitmaps over DIB sections: making and replacing the section, format conversion, the lazy memory
// device context and drawing onto other contexts.
#include "ui/bitmap.h"

#include "ui/bmpformat.h"

#include <algorithm>
#include <cstring>

namespace ui {
namespace {

// The largest side accepted, so that row arithmetic stays far from overflow.
constexpr int kMaxSide = 1 << 16;

// BITMAPINFO declares room for a single colour. This layout has the same start with space for the
// 256 entries of an 8-bit table, so it can be passed in its place.
struct DibInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
};

std::vector<Color> DefaultPalette(PixelFormat format)
{
    static const Color standard[16] = {clBlack, clMaroon, clGreen, clOlive, clNavy, clPurple, clTeal, clGray,
                                       clSilver, clRed, clLime, clYellow, clBlue, clFuchsia, clAqua, clWhite};
    switch (format) {
    case pf1bit: return {clBlack, clWhite};
    case pf4bit: return std::vector<Color>(std::begin(standard), std::end(standard));
    // 16 standard colours, 6 x 6 x 6 = 216 cube colours and 24 greys fill the 256 entries exactly.
    // Cube levels step by 51 from 0 to 255; greys run from 8 to 238.
    case pf8bit: {
        std::vector<Color> colors(std::begin(standard), std::end(standard));
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    colors.push_back(RGBValue(uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51)));
        for (int i = 0; i < 24; ++i) {
            const uint8_t v = uint8_t(8 + i * 10);
            colors.push_back(RGBValue(v, v, v));
        }
        return colors;
    }
    default: return {};
    }
}

// Compares by squared distance in red, green and blue. On a tie the lowest index wins, and an
// empty palette gives 0.
uint32_t NearestIndex(const std::vector<Color>& palette, Color color)
{
    uint32_t best = 0;
    // -1 marks that no entry has been measured yet, so the first one is taken whatever its
    // distance.
    long bestDistance = -1;
    const int r = int(color & 0xFF), g = int(color >> 8 & 0xFF), b = int(color >> 16 & 0xFF);
    for (size_t i = 0; i < palette.size(); ++i) {
        const int dr = r - int(palette[i] & 0xFF), dg = g - int(palette[i] >> 8 & 0xFF), db = b - int(palette[i] >> 16 & 0xFF);
        const long distance = long(dr) * dr + long(dg) * dg + long(db) * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = uint32_t(i);
            bestDistance = distance;
            if (distance == 0)
                break;
        }
    }
    return best;
}

PixelFormat Storage(PixelFormat format) { return format == pfDevice ? pf32bit : format; }

// The colour of a pixel value read from a view of the given format.
Color ColorOf(uint32_t value, PixelFormat format, const std::vector<Color>& palette)
{
    // An index can lie beyond a palette shorter than the format allows; it then reads as black.
    if (IsIndexed(format))
        return value < palette.size() ? palette[value] : clBlack;
    return value & 0xFFFFFF;
}

// A temporary memory context with one bitmap selected.
class SelectedDC {
public:
    explicit SelectedDC(HBITMAP bitmap) : m_dc(CreateCompatibleDC(nullptr))
    {
        if (m_dc)
            m_old = SelectObject(m_dc, bitmap);
    }
    ~SelectedDC()
    {
        // The original bitmap goes back first, so that the caller's bitmap is no longer selected
        // when the context is deleted and can be selected elsewhere or deleted.
        if (m_dc) {
            SelectObject(m_dc, m_old);
            DeleteDC(m_dc);
        }
    }
    SelectedDC(const SelectedDC&) = delete;
    SelectedDC& operator=(const SelectedDC&) = delete;
    HDC Get() const { return m_dc; }

private:
    HDC m_dc;
    HGDIOBJ m_old = nullptr;
};

} // namespace

// A DIB section about to become the bitmap's storage; freed unless taken.
struct Bitmap::Section {
    // Non-null means this object owns the section. Moving clears it in the source, so the handle
    // is deleted once.
    HBITMAP handle = nullptr;
    uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;

    Section(int width, int height, PixelFormat format, const std::vector<Color>& palette)
        : width(width), height(height)
    {
        // Throws before GDI is called. The callers build the Section before touching the bitmap's
        // storage, which is how a failure leaves the old image in place.
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
            throw EOutOfResources(u"Out of system resources");
        DibInfo info{};
        info.header.biSize = sizeof(BITMAPINFOHEADER);
        info.header.biWidth = width;
        info.header.biHeight = height; // bottom-up
        info.header.biPlanes = 1;
        info.header.biBitCount = WORD(BitsPerPixel(Storage(format)));
        info.header.biCompression = BI_RGB;
        if (IsIndexed(format)) {
            // The colour table is limited to what the depth can index, for example 16 entries at 4
            // bits, even if the palette is longer.
            const size_t count = std::min<size_t>(palette.size(), size_t(1) << info.header.biBitCount);
            info.header.biClrUsed = DWORD(count);
            for (size_t i = 0; i < count; ++i)
                info.colors[i] = RGBQUAD{BYTE(palette[i] >> 16), BYTE(palette[i] >> 8), BYTE(palette[i]), 0};
        }
        void* memory = nullptr;
        // No device context is needed because the table holds RGB values, not palette indexes. GDI
        // allocates the pixel memory and frees it with the handle.
        handle = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &memory, nullptr, 0);
        if (!handle || !memory) {
            // The destructor does not run when a constructor throws, so the handle is deleted
            // here.
            if (handle)
                DeleteObject(handle);
            throw EOutOfResources(u"Out of system resources");
        }
        bits = static_cast<uint8_t*>(memory);
    }
    ~Section()
    {
        if (handle)
            DeleteObject(handle);
    }
    Section(Section&& other) noexcept
        : handle(other.handle), bits(other.bits), width(other.width), height(other.height)
    {
        other.handle = nullptr;
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    // The top-left imageWidth x imageHeight area, top-down.
    PixelView View(int imageWidth, int imageHeight, PixelFormat format) const
    {
        // The row length comes from the section's width, not the image's, since the section may be
        // wider. The top row is the last in memory: with 32-byte rows and height 3, row 0 starts
        // at bits + 64 and row 2 at bits, hence the negative step.
        const ptrdiff_t row = ptrdiff_t(RowBytes(width, Storage(format)));
        return PixelView(bits + row * (height - 1), -row, imageWidth, imageHeight, Storage(format));
    }
};

// The bitmap's canvas: its memory context is made at the first drawing call, with the section in it.
class Bitmap::BitmapCanvas : public ui::Canvas {
public:
    explicit BitmapCanvas(Bitmap& owner) : m_owner(owner) {}
    ~BitmapCanvas() override { Free(); }

    // Puts another section into the context (when there is one).
    void Select(HBITMAP bitmap)
    {
        // A null bitmap puts the context's original bitmap back. Without a context there is
        // nothing to do, as CreateHandle selects the current section itself.
        if (m_dc)
            SelectObject(m_dc, bitmap ? HGDIOBJ(bitmap) : m_old);
    }
    void Free()
    {
        if (!m_dc)
            return;
        // The canvas lets go of the handle before the context is deleted, and the section is
        // deselected so that it can be deleted afterwards.
        ReleaseHandle();
        SelectObject(m_dc, m_old);
        DeleteDC(m_dc);
        m_dc = nullptr;
        m_old = nullptr;
    }
    bool Allocated() const { return m_dc != nullptr; }

protected:
    void CreateHandle() override
    {
        HDC dc = CreateCompatibleDC(nullptr);
        if (!dc)
            return;
        m_dc = dc;
        // Remembered before the section is selected, so Free and Select(nullptr) can restore it
        // even if the bitmap was empty when the context was made.
        m_old = GetCurrentObject(dc, OBJ_BITMAP);
        if (m_owner.m_handle)
            SelectObject(dc, m_owner.m_handle);
        SetHandle(dc);
    }

private:
    Bitmap& m_owner;
    HDC m_dc = nullptr;
    HGDIOBJ m_old = nullptr;
};

Bitmap::Bitmap() = default;

Bitmap::Bitmap(int width, int height, PixelFormat format)
{
    // The format comes first so that the section is made once, in its final format, instead of
    // being converted.
    SetPixelFormat(format);
    SetSize(width, height);
}

Bitmap::~Bitmap()
{
    // The canvas goes first: its context still has the section selected, and GDI does not delete a
    // bitmap that is selected into a context.
    m_canvas.reset();
    if (m_handle)
        DeleteObject(m_handle);
}

PixelFormat Bitmap::StorageFormat() const { return Storage(m_format); }

ui::Canvas& Bitmap::Canvas()
{
    if (!m_canvas) {
        m_canvas = std::make_unique<BitmapCanvas>(*this);
        // Drawing on the canvas is reported through the bitmap's own OnChange. The canvas is owned
        // by the bitmap, so the captured pointer stays valid while it lives.
        m_canvas->OnChange = [this] { Changed(); };
    }
    return *m_canvas;
}

bool Bitmap::HandleAllocated() const { return m_canvas && m_canvas->Allocated(); }

// Makes the context on demand. The result can be null when GDI has none to give, which DrawTo
// checks.
HDC Bitmap::MemoryDC() { return Canvas().Handle(); }

void Bitmap::Dormant()
{
    if (m_canvas)
        m_canvas->Free();
}

// Swaps the new section in and leaves the old one to be freed on return. Callers set m_palette
// themselves, and views or scan line pointers taken earlier are invalid afterwards.
void Bitmap::Replace(Section&& section, int width, int height, PixelFormat format)
{
    Section old(std::move(section)); // on leaving, old holds the previous section and frees it
    std::swap(old.handle, m_handle);
    std::swap(old.bits, m_bits);
    std::swap(old.width, m_section_width);
    std::swap(old.height, m_section_height);
    m_width = m_handle ? width : 0;
    m_height = m_handle ? height : 0;
    m_format = format;
    // Must happen before old is destroyed: selecting the new section takes the previous one out of
    // the context, so that its deletion succeeds.
    if (m_canvas)
        m_canvas->Select(m_handle);
}

void Bitmap::SetSize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == m_width && height == m_height)
        return;
    // Needed before the search for white and before the section is made, as both read the palette.
    if (IsIndexed(m_format) && m_palette.empty())
        m_palette = DefaultPalette(m_format);
    if (width == 0 || height == 0) {
        // Nothing to hold: the section goes, the size stays as asked for the next one.
        Dormant();
        // The context that held the section is already gone, so it can be deleted. Keeping the
        // size lets the sides be set one at a time: from 0 x 0, a width of 80 is stored as 80 x 0,
        // and a height of 50 then makes an 80 x 50 section.
        if (m_handle)
            DeleteObject(m_handle);
        m_handle = nullptr;
        m_bits = nullptr;
        m_section_width = m_section_height = 0;
        m_width = width;
        m_height = height;
        Changed();
        return;
    }
    // For direct colour all bits set is white, and in 32-bit pixels it also makes the alpha
    // opaque.
    const uint32_t white = IsIndexed(m_format) ? NearestIndex(m_palette, clWhite) : 0xFFFFFFFF;
    // The product is taken in 64 bits because large sides would overflow an int. For a 900 x 675
    // section, 500 x 400 is kept (800000 >= 607500) while 400 x 300 is not (480000 < 607500), so a
    // much smaller image gives memory back.
    if (m_spare_capacity && m_handle && width <= m_section_width && height <= m_section_height &&
        int64_t(width) * height * 4 >= int64_t(m_section_width) * m_section_height) {
        // The section holds the new size: only what the old size did not cover is whitened.
        const int oldWidth = m_width, oldHeight = m_height;
        // Set before Pixels(), whose view takes its bounds from these members; the old bounds
        // would not cover the strips to fill.
        m_width = width;
        m_height = height;
        PixelView view = Pixels();
        // Whitening is needed because the spare area may hold pixels from an earlier, larger size.
        // Growing from 100 x 50 to 120 x 60 fills x 100..119 of the top 50 rows here, then rows
        // 50..59 over the full width below.
        if (width > oldWidth)
            view.Fill(PixelRect{oldWidth, 0, width, std::min(height, oldHeight)}, white);
        if (height > oldHeight)
            view.Fill(PixelRect{0, oldHeight, width, height}, white);
        Changed();
        return;
    }
    // With spare capacity an eighth more each way, so that a growing window does not reallocate
    // at every step.
    const int sectionWidth = m_spare_capacity ? std::min(width + width / 8, kMaxSide) : width;
    // 800 x 600 gives a 900 x 675 section. Sides below 8 get no extra, as the division yields 0.
    const int sectionHeight = m_spare_capacity ? std::min(height + height / 8, kMaxSide) : height;
    Section section(sectionWidth, sectionHeight, m_format, m_palette);
    PixelView view = section.View(width, height, m_format);
    // The whole image is whitened first, and the shared area is then copied over it, so that new
    // pixels need no separate handling.
    view.Fill(view.Bounds(), white);
    if (m_handle) {
        GdiFlush();
        const PixelView old = Pixels();
        const int rows = std::min(height, m_height);
        const int columns = std::min(width, m_width);
        // From 8 bits up a pixel fills whole bytes and rows can be copied as bytes. With 1 or 4
        // bits the last shared column may end inside a byte: 10 one-bit columns end in the second
        // byte, and copying that byte would overwrite 6 white pixels. Those formats go pixel by
        // pixel.
        if (BitsPerPixel(StorageFormat()) >= 8) {
            const size_t bytes = size_t(columns) * size_t(BitsPerPixel(StorageFormat()) / 8);
            for (int y = 0; y < rows; ++y)
                std::memcpy(view.Row(y), old.Row(y), bytes);
        } else {
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x)
                    view.WritePixel(x, y, old.ReadPixel(x, y));
        }
    }
    Replace(std::move(section), width, height, m_format);
    Changed();
}

void Bitmap::SetSpareCapacity(bool value)
{
    // Turning it on changes nothing at once; the extra room comes with the next section SetSize
    // makes.
    m_spare_capacity = value;
    if (!value && m_handle && (m_section_width != m_width || m_section_height != m_height)) {
        // Back to an exact section: made afresh at the current size.
        const int w = m_width, h = m_height;
        Section section(w, h, m_format, m_palette);
        PixelView view = section.View(w, h, m_format);
        view.CopyFrom(Pixels(), 0, 0);
        // The image itself is unchanged, so OnChange is not called. Earlier pixel pointers are
        // invalid all the same.
        Replace(std::move(section), w, h, m_format);
    }
}

size_t Bitmap::StorageBytes() const
{
    // Counts the spare area too, since it uses the section's size rather than the image's.
    return m_handle ? RowBytes(m_section_width, StorageFormat()) * size_t(m_section_height) : 0;
}

void Bitmap::SetPixelFormat(PixelFormat format)
{
    // A format for which BitsPerPixel gives 0 cannot be stored and is ignored.
    if (format == m_format || BitsPerPixel(Storage(format)) == 0)
        return;
    std::vector<Color> palette = IsIndexed(format) ? DefaultPalette(format) : std::vector<Color>{};
    if (!m_handle) {
        m_format = format;
        m_palette = std::move(palette);
        if (m_width > 0 && m_height > 0) {
            const int w = m_width, h = m_height;
            m_width = m_height = 0;
            SetSize(w, h);
        }
        Changed();
        return;
    }
    // Made at the exact image size even with spare capacity on. The old section stays in use as
    // the source until Replace.
    Section section(m_width, m_height, format, palette);
    PixelView view = section.View(m_width, m_height, format);
    const PixelView old = Pixels();
    const PixelFormat from = old.Format();
    if (!IsIndexed(from) && !IsIndexed(Storage(format))) {
        view.CopyFrom(old, 0, 0);
    } else {
        // Indexed on either side: through colours, mapping to the nearest palette entry.
        Color lastColor = 0xFFFFFFFF;
        // Remembers the last colour converted, as neighbouring pixels are often equal and
        // NearestIndex walks the palette. The starting lastColor has its top byte set, so it
        // matches no $00BBGGRR colour.
        uint32_t lastValue = 0;
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x) {
                const Color color = ColorOf(old.ReadPixel(x, y), from, m_palette);
                if (color != lastColor) {
                    lastColor = color;
                    // Pure red from an 8-bit image becomes index 9 in the default 4-bit palette,
                    // or 0xFF0000FF in 32-bit storage, where the alpha is set to opaque.
                    lastValue = IsIndexed(Storage(format)) ? NearestIndex(palette, color)
                                                           : (color | (Storage(format) == pf32bit ? 0xFF000000u : 0));
                }
                view.WritePixel(x, y, lastValue);
            }
    }
    // Replaced after the loop, because ColorOf reads the old pixels through the old palette.
    m_palette = std::move(palette);
    Replace(std::move(section), m_width, m_height, format);
    Changed();
}

void Bitmap::SetPalette(const std::vector<Color>& colors)
{
    if (!IsIndexed(m_format) || colors.empty())
        return;
    // Entries past the given ones keep their colours. Giving 2 colours to a 16-colour palette
    // changes indexes 0 and 1.
    const size_t count = std::min<size_t>(colors.size(), size_t(1) << BitsPerPixel(m_format));
    if (m_palette.size() < count)
        m_palette.resize(count);
    std::copy(colors.begin(), colors.begin() + ptrdiff_t(count), m_palette.begin());
    if (m_handle) {
        RGBQUAD quads[256];
        for (size_t i = 0; i < count; ++i)
            quads[i] = RGBQUAD{BYTE(m_palette[i] >> 16), BYTE(m_palette[i] >> 8), BYTE(m_palette[i]), 0};
        // The section has its own colour table, which GDI uses when drawing, while PixelColor uses
        // m_palette; both must change together. The table is reached through a context with the
        // section selected, so this may create one. While the bitmap is empty, the next section
        // takes its table from m_palette.
        SetDIBColorTable(MemoryDC(), 0, UINT(count), quads);
    }
    Changed();
}

void Bitmap::SetTransparent(bool value)
{
    if (value != m_transparent) {
        m_transparent = value;
        Changed();
    }
}

void Bitmap::SetTransparentMode(ui::TransparentMode mode)
{
    if (mode == m_transparent_mode)
        return;
    m_transparent_mode = mode;
    // Going back to automatic forgets the fixed colour, so it has to be set again later.
    if (mode == tmAuto)
        m_transparent_color = clDefault;
    Changed();
}

Color Bitmap::TransparentColor()
{
    if (m_transparent_mode == tmFixed)
        return m_transparent_color;
    if (Empty())
        return clDefault;
    // Read afresh at each call, so the automatic colour follows later drawing. In a 16 x 16 bitmap
    // it is the pixel at (0, 15).
    return PixelColor(0, m_height - 1);
}

void Bitmap::SetTransparentColor(Color color)
{
    // The mode is derived from the colour, so the two stay in step. OnChange is called even if the
    // colour is the same as before.
    m_transparent_color = color;
    m_transparent_mode = color == clDefault ? tmAuto : tmFixed;
    Changed();
}

void Bitmap::AssignHandle(HBITMAP bitmap)
{
    BITMAP info{};
    // GetObjectW returns 0 for a handle that is not a valid object. All checks come before the
    // bitmap is changed.
    if (!bitmap || GetObjectW(bitmap, sizeof info, &info) == 0 || info.bmWidth <= 0 || info.bmHeight == 0)
        throw EInvalidGraphic(u"Bitmap image is not valid");
    const int width = info.bmWidth, height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    // Depths not listed, such as 16 bits, keep this value and are converted by BitBlt below.
    PixelFormat format = pf32bit;
    switch (info.bmBitsPixel) {
    case 1: format = pf1bit; break;
    case 4: format = pf4bit; break;
    case 8: format = pf8bit; break;
    case 24: format = pf24bit; break;
    default: break;
    }
    std::vector<Color> palette = DefaultPalette(format);
    SelectedDC source(bitmap);
    if (!source.Get())
        throw EOutOfResources(u"Out of system resources");
    if (IsIndexed(format)) {
        RGBQUAD quads[256];
        // Returns 0 for a bitmap without a colour table, such as a device-dependent one; the
        // default palette then stays.
        const UINT count = GetDIBColorTable(source.Get(), 0, 256, quads);
        if (count > 0) {
            palette.clear();
            for (UINT i = 0; i < count; ++i)
                palette.push_back(RGBValue(quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue));
        }
    }
    Section section(width, height, format, palette);
    {
        // The inner block ends this context before Replace, because a bitmap can be selected into
        // one context at a time and Replace may select it into the canvas's.
        SelectedDC target(section.handle);
        BitBlt(target.Get(), 0, 0, width, height, source.Get(), 0, 0, SRCCOPY);
        // GDI may batch the copy; flushing completes it before the pixels are accessed directly.
        GdiFlush();
    }
    m_palette = std::move(palette);
    Replace(std::move(section), width, height, format);
    Changed();
}

uint8_t* Bitmap::ScanLine(int y)
{
    // Checked against the image's height, so spare rows of the section are out of reach. The
    // pointer returned holds until the section is replaced or freed.
    if (!m_handle || y < 0 || y >= m_height)
        throw EInvalidGraphicOperation(u"Scan line index out of range");
    GdiFlush();
    return Pixels().Row(y);
}

PixelView Bitmap::Pixels()
{
    if (!m_handle)
        return PixelView();
    GdiFlush();
    // The image is the section's top-left area (the section may be larger with spare capacity).
    const ptrdiff_t row = ptrdiff_t(RowBytes(m_section_width, StorageFormat()));
    return PixelView(m_bits + row * (m_section_height - 1), -row, m_width, m_height, StorageFormat());
}

Color Bitmap::PixelColor(int x, int y)
{
    const PixelView view = Pixels();
    return ColorOf(view.ReadPixel(x, y), view.Format(), m_palette);
}

void Bitmap::Assign(const core::Persistent& source)
{
    if (auto* bitmap = dynamic_cast<const Bitmap*>(&source))
        Assign(*bitmap);
    else
        core::Persistent::Assign(source);
}

void Bitmap::Assign(const Bitmap& source)
{
    if (&source == this)
        return;
    // An empty source still passes on its size, format and palette, so that a later SetSize here
    // behaves as it would there.
    if (!source.m_handle) {
        Dormant();
        if (m_handle)
            DeleteObject(m_handle);
        m_handle = nullptr;
        m_bits = nullptr;
        m_section_width = m_section_height = 0;
        m_width = source.m_width;
        m_height = source.m_height;
        m_format = source.m_format;
        m_palette = source.m_palette;
    } else {
        // Made at the source's image size, so its spare room is not copied. This bitmap's own
        // spare capacity setting and OnChange stay as they are.
        Section section(source.m_width, source.m_height, source.m_format, source.m_palette);
        GdiFlush();
        // Pixels() is not const, but it just flushes GDI and builds a view; the source is not
        // altered.
        const PixelView from = const_cast<Bitmap&>(source).Pixels();
        PixelView to = section.View(source.m_width, source.m_height, source.m_format);
        // The length of a row of the image. Rows are copied one by one because those of a source
        // with spare capacity lie further apart.
        const size_t bytes = RowBytes(source.m_width, source.StorageFormat());
        for (int y = 0; y < source.m_height; ++y)
            std::memcpy(to.Row(y), from.Row(y), bytes);
        m_palette = source.m_palette;
        Replace(std::move(section), source.m_width, source.m_height, source.m_format);
    }
    m_transparent = source.m_transparent;
    m_transparent_mode = source.m_transparent_mode;
    m_transparent_color = source.m_transparent_color;
    Changed();
}

void Bitmap::DrawTo(HDC dc, const RECT& dest, CopyMode mode)
{
    if (!m_handle || !dc)
        return;
    HDC source = MemoryDC();
    if (!source)
        return;
    GdiFlush();
    const int w = dest.right - dest.left, h = dest.bottom - dest.top;
    if (m_transparent) {
        // The mode is not used on this path; the blit copies all pixels except those of the
        // transparent colour, stretching when the sizes differ.
        TransparentBlt(dc, dest.left, dest.top, w, h, source, 0, 0, m_width, m_height, ColorToRGB(TransparentColor()));
    } else if (w == m_width && h == m_height) {
        BitBlt(dc, dest.left, dest.top, w, h, source, 0, 0, mode);
    } else {
        // Colour on colour keeps solid areas exact: no blending of neighbours.
        const int old = SetStretchBltMode(dc, COLORONCOLOR);
        StretchBlt(dc, dest.left, dest.top, w, h, source, 0, 0, m_width, m_height, mode);
        // The stretch mode belongs to the caller's context, so the previous one is put back.
        SetStretchBltMode(dc, old);
    }
}

void Bitmap::LoadFromStream(core::Stream& stream)
{
    // Read completely before anything changes, so a stream that ReadBmp rejects leaves the current
    // image as it was.
    BmpImage image = ReadBmp(stream);
    PixelView source = image.Pixels.View();
    // Emptying first means that SetPixelFormat has no old pixels to convert and just records the
    // format. The palette is set before the size, so that the new section is made with the file's
    // colours.
    SetSize(0, 0);
    SetPixelFormat(source.Format());
    if (!image.Palette.empty())
        SetPalette(image.Palette);
    SetSize(source.Width(), source.Height());
    PixelView target = Pixels();
    // Both sides have the same format by now, so rows match byte for byte. Copying by rows allows
    // for different distances between them, as with spare capacity.
    const size_t bytes = RowBytes(source.Width(), source.Format());
    for (int y = 0; y < source.Height(); ++y)
        std::memcpy(target.Row(y), source.Row(y), bytes);
    // The steps above have already called OnChange with a blank image; this call comes once the
    // pixels are in.
    Changed();
}

void Bitmap::SaveToStream(core::Stream& stream) { WriteBmp(stream, Pixels(), m_palette); }

void Bitmap::Changed()
{
    if (OnChange)
        OnChange();
}

} // namespace ui
