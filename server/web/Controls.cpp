/*
 * Renders form controls as HTML and reads their posted values back. Each control's Render appends
 * markup to the context's Out string. Input controls call MarkLive, which records the control's
 * name in the context's live set only while it is enabled. ReadPost takes values from the
 * submitted TFormData, keyed by the control's name, by the radio button's Group, or by name plus
 * "_d", "_m" and "_y" for the date selector. Fire runs the control's handler, and the base
 * versions of ReadPost and Fire do nothing. Containers draw their children through
 * TRenderContext::Render and list them through CollectChildren.
 */
#include "web/Controls.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "common/Cipher.h"
#include "common/DateTime.h"
#include "web/Html.h"
#include "common/Utils.h"

namespace {


// Emits one declaration per flag that is set, e.g. Bold and Underline give
// "font-weight:bold;text-decoration:underline;". It returns an empty string when no flag is set,
// so callers can append the result unconditionally.
std::string FontStyleCss(const TFontStyle& font) {
    std::string css;
    if (font.Bold)
        css += "font-weight:bold;";
    if (font.Italic)
        css += "font-style:italic;";
    if (font.Underline)
        css += "text-decoration:underline;";
    return css;
}

// Accepts only text that is a base-10 int in full: "12" gives 12, while "12a", "", " 12" and "+12"
// give nullopt, as from_chars skips no blanks. A value out of int range also yields nullopt, so
// callers trim first where blanks may occur.
std::optional<int> ParseInt(std::string_view text) {
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}


// Both the value and the visible text are escaped, so item texts may hold quotes or angle
// brackets.
std::string Option(std::string_view value, std::string_view text, bool selected) {
    return "<option value=\"" + HtmlEscape(value) + "\"" + (selected ? " selected" : "") + ">" +
           HtmlEscape(text) + "</option>";
}

// A column count below 1 is clamped, e.g. 0 gives "repeat(1,auto)", so the grid never gets an
// invalid template.
std::string ColumnsStyle(int columns) {
    return "display:grid;grid-template-columns:repeat(" + std::to_string(std::max(1, columns)) + ",auto);";
}

// Radio groups and check lists: with a caption the control is a frame titled with it around the items;
// without, the control holds the items itself.
std::string ItemGroupStyle(bool captioned, int columns, std::string_view borderColor) {
    // With a caption the grid layout sits on the inner div that OpenItemGroup writes, so the outer
    // fieldset only gets the border. The colour is inserted as given, and the whole style is
    // escaped later by CommonAttributes.
    std::string css = captioned ? std::string() : ColumnsStyle(columns);
    if (!borderColor.empty())
        css += "border:1px solid " + std::string(borderColor) + ";";
    return css;
}

// The attributes go on the outer element. Pass CloseItemGroup the same caption, because the
// closing tags depend on whether it is empty.
void OpenItemGroup(std::string& out, const std::string& attributes, std::string_view caption,
                   std::string_view captionColor, int columns) {
    if (caption.empty()) {
        out += "<div" + attributes + ">";
        return;
    }
    out += "<fieldset" + attributes + "><legend";
    if (!captionColor.empty())
        out += " style=\"color:" + HtmlEscape(captionColor) + "\"";
    out += ">";
    AppendHtmlEscaped(out, caption);
    out += "</legend><div style=\"" + ColumnsStyle(columns) + "\">";
}

void CloseItemGroup(std::string& out, std::string_view caption) {
    out += caption.empty() ? "</div>" : "</div></fieldset>";
}

// Returns the fallback when the index is past the end or the trimmed text is not an integer, e.g.
// {" 2 "} at 0 gives 2 and {} gives the fallback.
int ArgumentAt(const TStringArray& args, size_t index, int fallback) {
    if (index >= args.size())
        return fallback;
    return ParseInt(TrimText(args[index])).value_or(fallback);
}

}  // namespace

// Any value other than Right or Center, including Left, yields "left".
const char* AlignText(TAlign align) {
    switch (align) {
        case TAlign::Right:
            return "right";
        case TAlign::Center:
            return "center";
        default:
            return "left";
    }
}

// All three texts are escaped, and args and confirm are added only when non-empty.
std::string EventAttributes(std::string_view event, std::string_view args, std::string_view confirm) {
    std::string out = " data-event=\"" + HtmlEscape(event) + "\"";
    if (!args.empty())
        out += " data-args=\"" + HtmlEscape(args) + "\"";
    if (!confirm.empty())
        out += " data-confirm=\"" + HtmlEscape(confirm) + "\"";
    return out;
}

// Disabled controls are not recorded, even though they are rendered.
void TRenderContext::MarkLive(const TControl& control) {
    if (control.Enabled)
        Live_.insert(control.Name());
}

// Null and invisible controls produce no markup. Because MarkLive is called from inside Render,
// they are not marked live either.
void TRenderContext::Render(const TControl* control) {
    if (control && control->Visible)
        control->Render(*this);
}

// Display-only controls inherit these no-ops and need no override.
void TControl::ReadPost(const TFormData&) {}


void TControl::Fire(const TStringArray&) {}

void TControl::CollectChildren(std::vector<const TControl*>&) const {}

// Absolute positioning is emitted only when Left or Top holds a value, and zero or negative sizes
// are omitted. For example, Left=10 and Width=200 give "position:absolute;left:10px;width:200px;".
std::string TControl::Style() const {
    std::string css;
    if (Left || Top) {
        css += "position:absolute;";
        if (Left)
            css += "left:" + std::to_string(*Left) + "px;";
        if (Top)
            css += "top:" + std::to_string(*Top) + "px;";
    }
    if (Width > 0)
        css += "width:" + std::to_string(Width) + "px;";
    if (Height > 0)
        css += "height:" + std::to_string(Height) + "px;";
    if (!FontColor.empty())
        css += "color:" + FontColor + ";";
    if (!BackgroundColor.empty())
        css += "background-color:" + BackgroundColor + ";";
    if (!FontFamily.empty())
        css += "font-family:" + FontFamily + ";";
    if (FontSize > 0)
        css += "font-size:" + std::to_string(FontSize) + "pt;";
    if (Alignment != TAlign::Left)
        css += std::string("text-align:") + AlignText(Alignment) + ";";
    css += FontStyleCss(Font);
    return css;
}

// ownStyle comes before Style(), so where both set the same property the control's own settings
// come later and win. Base class "tv-edit" with CssClass "wide" gives class="tv-edit wide".
std::string TControl::CommonAttributes(std::string_view baseClass, std::string_view ownStyle) const {
    std::string out = " id=\"" + HtmlEscape(Name_) + "\"";
    std::string classes(baseClass);
    if (!CssClass.empty())
        classes += (classes.empty() ? "" : " ") + CssClass;
    if (!classes.empty())
        out += " class=\"" + HtmlEscape(classes) + "\"";
    const std::string css = std::string(ownStyle) + Style();
    if (!css.empty())
        out += " style=\"" + HtmlEscape(css) + "\"";
    if (!Hint.empty())
        out += " title=\"" + HtmlEscape(Hint) + "\"";
    return out;
}

void TLabel::Render(TRenderContext& context) const {
    context.Out += "<span" + CommonAttributes("tv-label") + ">";
    // With RawHtml the caption is inserted as markup without escaping.
    if (RawHtml) {
        context.Out += Caption;
    } else {
        AppendHtmlEscaped(context.Out, Caption);
    }
    context.Out += "</span>";
}

// Html is inserted unescaped, inside a div carrying the common attributes.
void THtmlText::Render(TRenderContext& context) const {
    context.Out += "<div" + CommonAttributes("tv-html") + ">" + Html + "</div>";
}

void TEdit::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    // A password box never sends its current text back to the browser, so its value attribute
    // stays empty.
    context.Out += "<input type=\"" + std::string(Password ? "password" : "text") + "\" name=\"" +
                   HtmlEscape(Name()) + "\"" + CommonAttributes("tv-edit") + " value=\"" +
                   (Password ? std::string() : HtmlEscape(Text)) + "\"";
    if (MaxLength > 0)
        context.Out += " maxlength=\"" + std::to_string(MaxLength) + "\"";
    if (NumbersOnly)
        context.Out += " inputmode=\"numeric\" pattern=\"[0-9]*\"";
    if (ReadOnly)
        context.Out += " readonly";
    if (Password)
        context.Out += " autocomplete=\"off\"";
    if (AutoFocus)
        context.Out += " autofocus";
    context.Out += DisabledAttribute() + ">";
}

// Read-only edits keep their text, and a field absent from the post leaves Text unchanged.
void TEdit::ReadPost(const TFormData& form) {
    if (ReadOnly || !form.Has(Name()))
        return;
    Text = form.Value(Name());
    // This test counts bytes, so it only tells whether a cut may be needed.
    if (MaxLength > 0 && Text.size() > static_cast<size_t>(MaxLength)) {
        // Cut on a character boundary: the browser counts characters, not bytes.
        size_t characters = 0;
        size_t i = 0;
        for (; i < Text.size(); ++i) {
            // Only lead bytes, those not of the form 10xxxxxx, are counted. The loop stops at the
            // lead byte of character MaxLength+1. With MaxLength 2 and "aéb" (bytes a, C3, A9, b),
            // it breaks at index 3 and keeps "aé".
            if ((static_cast<unsigned char>(Text[i]) & 0xC0) != 0x80 &&
                characters++ == static_cast<size_t>(MaxLength)) {
                break;
            }
        }
        Text.resize(i);
    }
}

void TMemo::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    context.Out += "<textarea name=\"" + HtmlEscape(Name()) + "\"" + CommonAttributes("tv-memo");
    if (MaxLength > 0)
        context.Out += " maxlength=\"" + std::to_string(MaxLength) + "\"";
    if (ReadOnly)
        context.Out += " readonly";
    // A browser drops one line break right after the start tag: this one, so that the text keeps its own.
    context.Out += DisabledAttribute() + ">\n";
    AppendHtmlEscaped(context.Out, Text);
    context.Out += "</textarea>";
}

void TMemo::ReadPost(const TFormData& form) {
    if (ReadOnly || !form.Has(Name()))
        return;
    // The posted text is taken whole. Unlike the edit, no length cut is applied here.
    Text = form.Value(Name());
}

void TCheckBox::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    // The box posts "1" only when ticked, and the change-event attribute appears only when a
    // handler is set.
    context.Out += "<label" + CommonAttributes("tv-check") + "><input type=\"checkbox\" name=\"" +
                   HtmlEscape(Name()) + "\" value=\"1\"" + (Checked ? " checked" : "") + DisabledAttribute();
    if (OnClick)
        context.Out += " data-change-event=\"" + HtmlEscape(Name()) + "\"";
    context.Out += "> ";
    AppendHtmlEscaped(context.Out, Caption);
    context.Out += "</label>";
}

void TCheckBox::ReadPost(const TFormData& form) {
    // Browsers send nothing for an unticked box, so an absent field counts as unchecked.
    Checked = form.Has(Name());
}

void TCheckBox::Fire(const TStringArray&) {
    if (OnClick)
        OnClick();
}

void TRadioButton::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    // Buttons sharing a Group share one form field. Each posts its own name as the value, so the
    // field carries the name of the ticked button.
    context.Out += "<label" + CommonAttributes("tv-check") + "><input type=\"radio\" name=\"" + HtmlEscape(Group) +
                   "\" value=\"" + HtmlEscape(Name()) + "\"" + (Checked ? " checked" : "") + DisabledAttribute() + "> ";
    AppendHtmlEscaped(context.Out, Caption);
    context.Out += "</label>";
}

void TRadioButton::ReadPost(const TFormData& form) {
    // Every button of the group reads the same field and compares it with its own name.
    Checked = form.Value(Group) == Name();
}

std::string TComboBox::Text() const {
    // Returns an empty string for -1 or any index outside Items.
    return ItemIndex >= 0 && static_cast<size_t>(ItemIndex) < Items.size() ? Items[ItemIndex] : std::string();
}

void TComboBox::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    context.Out +=
        "<select name=\"" + HtmlEscape(Name()) + "\"" + CommonAttributes("tv-combo") + DisabledAttribute();
    if (OnChange)
        context.Out += " data-change-event=\"" + HtmlEscape(Name()) + "\"";
    context.Out += ">";
    // The "-1" option is written when there is placeholder text or no selection, so the browser
    // can show the unselected state.
    if (!NoSelectionText.empty() || ItemIndex < 0)
        context.Out += Option("-1", NoSelectionText, ItemIndex < 0);
    for (size_t i = 0; i < Items.size(); ++i) {
        std::string text = Items[i];
        // A second-column entry is joined with an em dash, e.g. "Red" and "R1" give "Red — R1".
        if (i < SecondColumn.size() && !SecondColumn[i].empty())
            text += " \u2014 " + SecondColumn[i];
        // Option values are item indices, not texts, and ReadPost maps them back by index.
        context.Out += Option(std::to_string(i), text, static_cast<int>(i) == ItemIndex);
    }
    context.Out += "</select>";
}

void TComboBox::ReadPost(const TFormData& form) {
    if (!form.Has(Name()))
        return;
    // "-1", a non-number or an index outside Items all end as -1 (no selection). An absent field
    // leaves the index unchanged.
    const int index = ParseInt(form.Value(Name())).value_or(-1);
    ItemIndex = index >= 0 && static_cast<size_t>(index) < Items.size() ? index : -1;
}

void TComboBox::Fire(const TStringArray&) {
    if (OnChange)
        OnChange();
}

void TRadioGroup::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    const bool captioned = !Caption.empty();
    OpenItemGroup(context.Out,
                  CommonAttributes(captioned ? "tv-radio tv-group" : "tv-radio",
                                   ItemGroupStyle(captioned, Columns, BorderColor)),
                  Caption, CaptionColor, Columns);
    for (size_t i = 0; i < Items.size(); ++i) {
        // All inputs share the control's name, and ids are the name plus "_" plus the index, e.g.
        // "colour_2".
        context.Out += "<label><input type=\"radio\" name=\"" + HtmlEscape(Name()) + "\" id=\"" +
                       HtmlEscape(Name()) + "_" + std::to_string(i) + "\" value=\"" + std::to_string(i) +
                       "\"" + (static_cast<int>(i) == ItemIndex ? " checked" : "") + DisabledAttribute();
        if (OnClick)
            context.Out += " data-change-event=\"" + HtmlEscape(Name()) + "\"";
        context.Out += "> ";
        AppendHtmlEscaped(context.Out, Items[i]);
        context.Out += "</label>";
    }
    CloseItemGroup(context.Out, Caption);
}

void TRadioGroup::ReadPost(const TFormData& form) {
    // There is no presence check here: any posted value that is not a valid index sets -1.
    const int index = ParseInt(form.Value(Name())).value_or(-1);
    ItemIndex = index >= 0 && static_cast<size_t>(index) < Items.size() ? index : -1;
}

void TRadioGroup::Fire(const TStringArray&) {
    if (OnClick)
        OnClick();
}

// Grows Checked to the item count with false entries, so it can be called before any ReadPost. An
// index beyond the list is ignored, and Checked is never shrunk.
void TCheckList::SetChecked(size_t index, bool checked) {
    if (Checked.size() < Items.size())
        Checked.resize(Items.size(), false);
    if (index < Checked.size())
        Checked[index] = checked;
}

void TCheckList::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    const bool captioned = !Caption.empty();
    OpenItemGroup(context.Out,
                  CommonAttributes(captioned ? "tv-checklist tv-group" : "tv-checklist",
                                   ItemGroupStyle(captioned, Columns, BorderColor)),
                  Caption, CaptionColor, Columns);
    for (size_t i = 0; i < Items.size(); ++i) {
        context.Out += "<label><input type=\"checkbox\" name=\"" + HtmlEscape(Name()) + "\" id=\"" +
                       HtmlEscape(Name()) + "_" + std::to_string(i) + "\" value=\"" + std::to_string(i) +
                       "\"" + (IsChecked(i) ? " checked" : "") + DisabledAttribute() + "> ";
        AppendHtmlEscaped(context.Out, Items[i]);
        context.Out += "</label>";
    }
    CloseItemGroup(context.Out, Caption);
}

void TCheckList::ReadPost(const TFormData& form) {
    // The state is rebuilt from scratch: every box not posted ends unchecked, while invalid or
    // repeated indices are harmless.
    Checked.assign(Items.size(), false);
    for (const std::string& value : form.Values(Name())) {
        const int index = ParseInt(value).value_or(-1);
        if (index >= 0 && static_cast<size_t>(index) < Items.size())
            Checked[index] = true;
    }
}

void TButton::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    // type="button" keeps the button from submitting the form itself. The click travels as an
    // event named after the button, with its confirmation text.
    context.Out += "<button type=\"button\"" + CommonAttributes("tv-button") +
                   EventAttributes(Name(), {}, Confirmation) + DisabledAttribute() + ">";
    AppendHtmlEscaped(context.Out, Caption);
    context.Out += "</button>";
}

void TButton::Fire(const TStringArray&) {
    if (OnClick)
        OnClick();
}

void TLink::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    // A disabled link renders as plain text without event attributes. The earlier MarkLive records
    // nothing for it.
    if (!Enabled) {
        context.Out += "<span" + CommonAttributes("tv-link tv-disabled") + ">";
        AppendHtmlEscaped(context.Out, Caption);
        context.Out += "</span>";
        return;
    }
    context.Out +=
        "<a href=\"#\"" + CommonAttributes("tv-link") + EventAttributes(Name(), {}, Confirmation) + ">";
    AppendHtmlEscaped(context.Out, Caption);
    context.Out += "</a>";
}

void TLink::Fire(const TStringArray&) {
    if (OnClick)
        OnClick();
}

void TImage::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    // Non-empty Data is inlined as a base64 data URL with ContentType, e.g.
    // "data:image/png;base64,…". Otherwise Url is used.
    const std::string source = Data.empty() ? Url : "data:" + ContentType + ";base64," + Base64Encode(Data);
    context.Out += "<img" + CommonAttributes("tv-image") + " src=\"" + HtmlEscape(source) + "\" alt=\"" +
                   HtmlEscape(AlternateText) + "\"";
    if (Width > 0)
        context.Out += " width=\"" + std::to_string(Width) + "\"";
    if (Height > 0)
        context.Out += " height=\"" + std::to_string(Height) + "\"";
    // The event attributes are written only when there is a handler and the image is enabled, so a
    // disabled image is not clickable.
    if (OnClick && Enabled)
        context.Out += EventAttributes(Name());
    context.Out += ">";
}

void TImage::Fire(const TStringArray&) {
    if (OnClick)
        OnClick();
}

void TRectangle::Render(TRenderContext& context) const {
    // Rectangles are never marked live; they only draw a styled div.
    context.Out += "<div" + CommonAttributes("tv-rectangle") + "></div>";
}

void TRegion::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    context.Out += "<div" + CommonAttributes("tv-region");
    // The page markup names the button that is bound to the region as its default.
    if (!DefaultButton.empty())
        context.Out += " data-default-button=\"" + HtmlEscape(DefaultButton) + "\"";
    context.Out += ">";
    for (const TControl* control : Controls)
        context.Render(control);
    context.Out += "</div>";
}

void TRegion::CollectChildren(std::vector<const TControl*>& children) const {
    // Children are listed in the order of Controls.
    children.insert(children.end(), Controls.begin(), Controls.end());
}

void TDateSelector::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    // A negative Date means no date, so no option is marked selected.
    const bool set = Date >= 0;
    const TDateTimeParts parts = set ? DecodeDateTime(Date) : TDateTimeParts{};
    const std::string name = HtmlEscape(Name());
    const std::string change = OnChange ? " data-change-event=\"" + name + "\"" : "";
    context.Out += "<span" + CommonAttributes("tv-date") + ">";
    context.Out +=
        "<select name=\"" + name + "_d\" id=\"" + name + "_d\"" + DisabledAttribute() + change + ">";
    for (int d = 1; d <= 31; ++d)
        context.Out +=
            Option(std::to_string(d), (d < 10 ? "0" : "") + std::to_string(d), set && parts.Day == d);
    context.Out +=
        "</select><select name=\"" + name + "_m\" id=\"" + name + "_m\"" + DisabledAttribute() + change + ">";
    for (int m = 1; m <= 12; ++m)
        context.Out +=
            Option(std::to_string(m), (m < 10 ? "0" : "") + std::to_string(m), set && parts.Month == m);
    context.Out +=
        "</select><select name=\"" + name + "_y\" id=\"" + name + "_y\"" + DisabledAttribute() + change + ">";
    // Years run from FirstYear to LastYear inclusive; if FirstYear exceeds LastYear, the year list
    // is empty.
    for (int y = FirstYear; y <= LastYear; ++y)
        context.Out += Option(std::to_string(y), std::to_string(y), set && parts.Year == y);
    context.Out += "</select></span>";
}

void TDateSelector::ReadPost(const TFormData& form) {
    const auto day = ParseInt(form.Value(Name() + "_d"));
    const auto month = ParseInt(form.Value(Name() + "_m"));
    const auto year = ParseInt(form.Value(Name() + "_y"));
    // All three lists must post a number, or Date is left unchanged.
    if (!day || !month || !year)
        return;
    // A day past the month's end (31 of February) means its last day, as the lists allow any day.
    if (*month < 1 || *month > 12 || *year < 1 || *year > 9999 || *day < 1)
        return;
    // For example, day 31 with month 4 is clamped to 30.
    Date = EncodeDate(*year, *month, std::min(*day, DaysInMonth(*year, *month)));
}

void TDateSelector::Fire(const TStringArray&) {
    if (OnChange)
        OnChange();
}

namespace {

// Time is a fraction of a day and is rounded to the nearest second, e.g. 0.5 gives 43200 s, shown
// as "12:00:00". The modulo wraps whole days, so a value that rounds up to 1.0 shows "00:00:00",
// and a negative time gives an empty value.
std::string TimeText(double time) {
    if (time < 0)
        return {};
    const int seconds = static_cast<int>(time * 86400 + 0.5) % 86400;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buffer;
}

}  // namespace

void TTimeEdit::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    context.Out += "<input type=\"time\" step=\"1\" name=\"" + HtmlEscape(Name()) + "\"" +
                   CommonAttributes("tv-time") + " value=\"" + TimeText(Time) + "\"" + DisabledAttribute() +
                   ">";
}

void TTimeEdit::ReadPost(const TFormData& form) {
    if (!form.Has(Name()))
        return;
    const std::string text = TrimText(form.Value(Name()));
    // Browsers may post "HH:MM" when the seconds are zero, so ":00" is added. The text is parsed
    // on a fixed day and that day is subtracted, e.g. "08:30" gives 8.5/24 ≈ 0.354. Unparsable
    // text sets -1 (no time).
    const auto parsed = ParseIsoDateTime("2000-01-01 " + (text.size() == 5 ? text + ":00" : text));
    Time = parsed ? *parsed - EncodeDate(2000, 1, 1) : -1;
}

void TSpinEdit::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    context.Out += "<input type=\"number\" name=\"" + HtmlEscape(Name()) + "\"" +
                   CommonAttributes("tv-spin") + " value=\"" + std::to_string(Value) + "\" min=\"" +
                   std::to_string(MinValue) + "\"";
    // A MaxValue not above MinValue means no upper bound, so no max attribute is written.
    if (MaxValue > MinValue)
        context.Out += " max=\"" + std::to_string(MaxValue) + "\"";
    context.Out += DisabledAttribute() + ">";
}

void TSpinEdit::ReadPost(const TFormData& form) {
    const auto value = ParseInt(TrimText(form.Value(Name())));
    if (!value)
        return;
    // With Min 1 and Max 10, a posted "25" gives 10 and "0" gives 1. Text that is not a number
    // leaves Value as it was.
    Value = std::max(*value, MinValue);
    if (MaxValue > MinValue)
        Value = std::min(Value, MaxValue);
}

void TFileUpload::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    context.Out += "<input type=\"file\" name=\"" + HtmlEscape(Name()) + "\"" + CommonAttributes("tv-file") +
                   DisabledAttribute() + ">";
}

void TFileUpload::ReadPost(const TFormData& form) {
    const TUploadedFile* file = form.File(Name());
    // The file is replaced on each post, and nullopt means nothing was uploaded under this name.
    File = file ? std::optional<TUploadedFile>(*file) : std::nullopt;
}

void TTimer::Render(TRenderContext& context) const {
    // A disabled timer writes nothing and is not marked live, so it stops firing from the next
    // page on.
    if (!Enabled)
        return;
    context.MarkLive(*this);
    context.Out += "<span id=\"" + HtmlEscape(Name()) + "\" data-timer=\"" + HtmlEscape(Name()) +
                   "\" data-interval=\"" + std::to_string(Interval) + "\" hidden></span>";
}

void TTimer::Fire(const TStringArray&) {
    if (OnTimer)
        OnTimer();
}

void TTabControl::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    context.Out += "<div" + CommonAttributes("tv-tabs") + "><div class=\"tv-tab-headers\">";
    for (size_t i = 0; i < Tabs.size(); ++i) {
        const bool active = static_cast<int>(i) == ActiveIndex;
        // Each header fires the control's event with its own index as the argument.
        context.Out += std::string("<a href=\"#\" class=\"tv-tab") + (active ? " tv-tab-active" : "") + "\"" +
                       EventAttributes(Name(), std::to_string(i)) + ">";
        AppendHtmlEscaped(context.Out, Tabs[i].Caption);
        context.Out += "</a>";
    }
    context.Out += "</div>";
    // Only the active page is rendered, so controls on other tabs are neither drawn nor marked
    // live.
    if (ActiveIndex >= 0 && static_cast<size_t>(ActiveIndex) < Tabs.size())
        context.Render(Tabs[ActiveIndex].Page);
    context.Out += "</div>";
}

void TTabControl::Fire(const TStringArray& args) {
    const int index = ArgumentAt(args, 0, -1);
    // A missing or invalid index is ignored without calling OnChange.
    if (index < 0 || static_cast<size_t>(index) >= Tabs.size())
        return;
    ActiveIndex = index;
    if (OnChange)
        OnChange();
}

void TTabControl::CollectChildren(std::vector<const TControl*>& children) const {
    // All pages are listed, inactive ones too, unlike in Render.
    for (const TTab& tab : Tabs)
        children.push_back(tab.Page);
}

void TGrid::SetSize(size_t rows, size_t columns) {
    Columns_ = columns;
    // Existing cells within the new bounds are kept. New cells are default-constructed, and rows
    // beyond the new count are dropped.
    Cells_.resize(rows);
    for (auto& row : Cells_)
        row.resize(columns);
}

TGrid::TCell& TGrid::Cell(size_t row, size_t column) {
    // at() throws std::out_of_range for a row or column outside the grid.
    return Cells_.at(row).at(column);
}

const TGrid::TCell& TGrid::Cell(size_t row, size_t column) const {
    return Cells_.at(row).at(column);
}

// Scans row by row and reports the first cell holding the control. row and column are left
// untouched when none is found.
bool TGrid::FindControl(const TControl* control, size_t& row, size_t& column) const {
    for (size_t r = 0; r < Cells_.size(); ++r) {
        for (size_t c = 0; c < Columns_; ++c) {
            if (Cells_[r][c].Control == control) {
                row = r;
                column = c;
                return true;
            }
        }
    }
    return false;
}

void TGrid::Render(TRenderContext& context) const {
    context.MarkLive(*this);
    context.Out += "<table" + CommonAttributes("tv-grid") + " cellpadding=\"" + std::to_string(CellPadding) +
                   "\" cellspacing=\"" + std::to_string(CellSpacing) + "\" border=\"" +
                   std::to_string(BorderSize) + "\">";
    for (size_t r = 0; r < Cells_.size(); ++r) {
        context.Out += "<tr>";
        for (size_t c = 0; c < Columns_; ++c) {
            const TCell& cell = Cells_[r][c];
            std::string css;
            if (!cell.Visible)
                css += "display:none;";
            if (!cell.BackgroundColor.empty())
                css += "background-color:" + cell.BackgroundColor + ";";
            if (!cell.FontColor.empty())
                css += "color:" + cell.FontColor + ";";
            if (cell.Width > 0)
                css += "width:" + std::to_string(cell.Width) + "px;";
            if (!cell.Wrap)
                css += "white-space:nowrap;";
            // Unlike Style(), cells always emit text-align, including "left".
            css += std::string("text-align:") + AlignText(cell.Alignment) + ";" + FontStyleCss(cell.Font);
            context.Out += "<td class=\"tv-cell\" data-row=\"" + std::to_string(r) + "\" data-col=\"" +
                           std::to_string(c) + "\"";
            // ColSpan adds a colspan only when it is above 1, and the following cells in that row
            // are still written.
            if (cell.ColSpan > 1)
                context.Out += " colspan=\"" + std::to_string(cell.ColSpan) + "\"";
            context.Out += " style=\"" + HtmlEscape(css) + "\">";
            if (cell.RawHtml) {
                context.Out += cell.Text;
            } else {
                AppendHtmlEscaped(context.Out, cell.Text);
            }
            // A control in a hidden cell is not shown, so it takes no posted value either.
            if (cell.Visible)
                context.Render(cell.Control);
            context.Out += "</td>";
        }
        context.Out += "</tr>";
    }
    context.Out += "</table>";
}

// Controls in hidden cells are listed too, though Render skips them.
void TGrid::CollectChildren(std::vector<const TControl*>& children) const {
    for (const auto& row : Cells_) {
        for (const TCell& cell : row) {
            if (cell.Control)
                children.push_back(cell.Control);
        }
    }
}
