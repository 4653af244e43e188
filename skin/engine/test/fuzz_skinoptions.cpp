// Fuzz target: options text through the general-data reader, with the text after the first NUL as
// the application's common sections; every value through the mask-value parser; then the lookups
// and index fillers over the tables read. Only the conversion error may leave the readers.
#include "core/exception.h"
#include "core/inifile.h"
#include "core/string.h"
#include "core/stringlist.h"
#include "skin/engine/data/maskvalue.h"
#include "skin/engine/data/skinoptions.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// One run drives the loaders in sequence over shared tables: mask values parsed one by one, then
// the general data, then the lookups. Results of the lookups are dropped, since a run passes
// simply by returning without an escaping exception.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    size_t nul = bytes.find('\0');
    core::StringList options, common;
    // Without a NUL, nul is npos, so substr takes all the bytes as options and common stays an
    // empty list, which the context still points to.
    options.SetText(core::FromUtf8(bytes.substr(0, nul)));
    if (nul != std::string_view::npos)
        common.SetText(core::FromUtf8(bytes.substr(nul + 1)));

    core::MemIniFile ini;
    ini.SetStrings(options);
    skin::SkinTables tables;
    skin::GeneralDataContext context;
    context.CommonSections = &common;
    // The parity of the input size picks the mode, so adding one byte to an input reaches the
    // other one.
    context.Designing = size % 2 == 1;
    int messages = 0;
    context.ShowMessage = [&](core::StringView) { ++messages; };

    core::StringList sections, keys;
    ini.ReadSections(sections);
    for (int s = 0; s < sections.Count(); ++s) {
        ini.ReadSection(sections[s], keys);
        for (int k = 0; k < keys.Count(); ++k) {
            core::String value = ini.ReadString(sections[s], keys[k], {});
            skin::MaskForm form = skin::MaskFormOf(value);
            if (form == skin::MaskForm::None)
                continue;
            // The try block sits inside the loop so that a malformed value loses only its own
            // entry; the keys after it are still parsed.
            try {
                tables.ma.push_back(skin::ParseMaskValue(form, sections[s], keys[k], value, 90, 40));
            } catch (const core::EConvertError&) {
            }
        }
    }
    try {
        skin::LoadAllGeneralData(tables, ini, context);
    } catch (const core::EConvertError&) {
        // The lookups below run only on tables from a load that finished.
        return 0;
    }
    tables.InitConstantIndexes();
    // Each section is looked up by its own index and class name. PATTERN goes through both the
    // texture and the pattern lookup.
    for (size_t i = 0; i < tables.gd.size(); ++i) {
        const skin::SectionData& s = tables.gd[i];
        tables.GetMaskIndex(int(i), s.ClassName, u"BORDERSMASK");
        tables.GetTextureIndex(int(i), s.ClassName, u"PATTERN");
        tables.GetPatternIndex(int(i), s.ClassName, u"PATTERN");
    }
    for (size_t i = 0; i < tables.ma.size(); ++i) {
        tables.MaskWidthLeft(int(i));
        tables.MaskWidthRight(int(i));
        tables.MaskWidthTop(int(i));
        tables.MaskWidthBottom(int(i));
    }
    tables.GetHighLightFontColor();
    tables.GetGlobalColor();
    return 0;
}
