// The lines of an SQL text that give back the line breaks the text was set with. A break inside a
// string literal, a quoted name or a comment is part of the statement, so it must reach the server
// as written, not as the CR LF with which a list joins its lines.
#pragma once

#include "core/stringlist.h"

namespace data {

using core::String;
using core::StringView;

class SQLLines : public core::StringList {
public:
    // The text as set: every line still there from the text set last keeps the break it came with,
    // found by its place at the front or the back and otherwise by its content (a moved line keeps
    // its break; of lines of one content, the first takes the first break; lines edited where others
    // were deleted keep the break those lines all had). A line added or inserted ends with CR LF, as
    // does a last line without a break, or an empty line whose LF would join the lone CR before it
    // into one break.
    String Text() const override;
    void SetText(StringView Text) override;
    // From another SQL list its text comes along, breaks included.
    void Assign(const core::Strings& Source) override;

private:
    // Runs Step, which keeps a new text, inside an update: the handlers of its start read the old one.
    template <class Step> void Change(Step&& step);
    // Result := the text set, when the lines are still all of its lines.
    bool KeptTextHolds(String& Result) const;

    String m_text;  // the text last set
};

} // namespace data
