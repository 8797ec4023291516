#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "web/HttpMessage.h"
#include "common/Types.h"

class TControl;

// What a rendering writes, and which controls it showed the user alive (visible and enabled): only those
// take posted values and events at the next post.
class TRenderContext {
public:
    std::string Out;
    void MarkLive(const TControl& control);
    const std::set<std::string, std::less<>>& Live() const { return Live_; }
    // Renders a child: nothing when it is hidden.
    void Render(const TControl* control);

private:
    std::set<std::string, std::less<>> Live_;
};

enum class TAlign { Left, Right, Center };

// The CSS value of an alignment: "left", "right", "center".
const char* AlignText(TAlign align);

// The attributes that make an element post an event: the control's name, its arguments and the question
// the browser asks first.
std::string EventAttributes(std::string_view event, std::string_view args = {}, std::string_view confirm = {});

struct TFontStyle {
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
};

// A page element. Each control renders one element whose id is its name; input controls post under it.
class TControl {
public:
    explicit TControl(std::string name) : Name_(std::move(name)) {}
    virtual ~TControl() = default;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    const std::string& Name() const { return Name_; }

    bool Visible = true;
    bool Enabled = true;
    // A position inside the container when set; otherwise the control flows.
    std::optional<int> Left;
    std::optional<int> Top;
    int Width = 0;
    int Height = 0;
    std::string FontColor;
    std::string BackgroundColor;
    std::string FontFamily;
    int FontSize = 0;  // points; 0 inherits
    TFontStyle Font;
    TAlign Alignment = TAlign::Left;
    std::string CssClass;
    std::string Hint;

    bool IsLive() const { return Visible && Enabled; }

    // Writes the element (callers skip hidden controls) and marks it live when it is enabled.
    virtual void Render(TRenderContext& context) const = 0;
    // Takes the value the browser posted; called only for controls that were live in the last render.
    virtual void ReadPost(const TFormData& form);
    // Runs the event posted under this control's name with its arguments; live controls only.
    virtual void Fire(const TStringArray& args);
    // Controls contained in this one, for name lookups.
    virtual void CollectChildren(std::vector<const TControl*>& children) const;

protected:
    // ` id="name" class="…" style="…" title="…"` for the element's start tag; the element's own style
    // comes first, so that what the control sets wins.
    std::string CommonAttributes(std::string_view baseClass = {}, std::string_view ownStyle = {}) const;
    std::string Style() const;
    std::string DisabledAttribute() const { return Enabled ? "" : " disabled"; }

private:
    std::string Name_;
};

using TNotifyEvent = std::function<void()>;

class TLabel : public TControl {
public:
    using TControl::TControl;
    std::string Caption;
    // The caption is the system's own HTML, written as it is; user data never goes here.
    bool RawHtml = false;
    void Render(TRenderContext& context) const override;
};

class TEdit : public TControl {
public:
    using TControl::TControl;
    std::string Text;
    int MaxLength = 0;
    bool ReadOnly = false;
    bool Password = false;  // rendered empty: a typed password never travels back to the browser
    bool NumbersOnly = false;
    bool AutoFocus = false;
    void Render(TRenderContext& context) const override;
    void ReadPost(const TFormData& form) override;
};

class TMemo : public TControl {
public:
    using TControl::TControl;
    std::string Text;
    int MaxLength = 0;
    bool ReadOnly = false;
    void Render(TRenderContext& context) const override;
    void ReadPost(const TFormData& form) override;
};

class TCheckBox : public TControl {
public:
    using TControl::TControl;
    std::string Caption;
    bool Checked = false;
    TNotifyEvent OnClick;  // posts at once when set
    void Render(TRenderContext& context) const override;
    void ReadPost(const TFormData& form) override;
    void Fire(const TStringArray& args) override;
};

// One choice of a group of radio buttons placed apart (each may be enabled on its own): the buttons sharing a
// Group post the name of the checked one under the group's name.
class TRadioButton : public TControl {
public:
    using TControl::TControl;
    std::string Group;
    std::string Caption;
    bool Checked = false;
    void Render(TRenderContext& context) const override;
    void ReadPost(const TFormData& form) override;
};

// A list with one choice; ItemIndex −1 is no choice.
class TComboBox : public TControl {
public:
    using TControl::TControl;
    TStringArray Items;
    // A second column shown beside the first (two-column lists).
    TStringArray SecondColumn;
    int ItemIndex = -1;
    // Shown first and standing for −1 when set.
    std::string NoSelectionText;
    TNotifyEvent OnChange;  // posts at once when set
    std::string Text() const;
    void Render(TRenderContext& context) const override;
    void ReadPost(const TFormData& form) override;
    void Fire(const TStringArray& args) override;
};

// With a caption, the items sit in a frame titled with it.
class TRadioGroup : public TControl {
public:
    using TControl::TControl;
    TStringArray Items;
    int ItemIndex = -1;
    int Columns = 1;
    std::string Caption;
    std::string CaptionColor;
    std::string BorderColor;
    TNotifyEvent OnClick;
    void Render(TRenderContext& context) const override;
    void ReadPost(const TFormData& form) override;
    void Fire(const TStringArray& args) override;
};

// With a caption, the items sit in a frame titled with it.
class TCheckList : public TControl {
public:
    using TControl::TControl;
    TStringArray Items;
    std::vector<bool> Checked;  // one per item
    int Columns = 1;
    std::string Caption;
    std::string CaptionColor;
    std::string BorderColor;
    bool IsChecked(size_t index) const { return index < Checked.size() && Checked[index]; }
    void SetChecked(size_t index, bool checked);
    void Render(TRenderContext& context) const override;
    void ReadPost(const TFormData& form) override;
};

class TButton : public TControl {
public:
    using TControl::TControl;
    std::string Caption;
    std::string Confirmation;  // asked in the browser first when set
    TNotifyEvent OnClick;
    void Render(TRenderContext& context) const override;
    void Fire(const TStringArray& args) override;
};

class TLink : public TControl {
public:
    using TControl::TControl;
    std::string Caption;
    std::string Confirmation;
    TNotifyEvent OnClick;
    void Render(TRenderContext& context) const override;
    void Fire(const TStringArray& args) override;
};

// A picture from the static folder (Url) or from bytes of its own (Data, e.g. a logo or a chart).
class TImage : public TControl {
public:
    using TControl::TControl;
    std::string Url;
    std::string Data;
    std::string ContentType = "image/png";
    std::string AlternateText;
    TNotifyEvent OnClick;
    void Render(TRenderContext& context) const override;
    void Fire(const TStringArray& args) override;
};

// A chart drawn by the server, shown as a picture.
class TChartImage : public TImage {
public:
    using TImage::TImage;
};

// A rule or box of one colour.
class TRectangle : public TControl {
public:
    using TControl::TControl;
    void Render(TRenderContext& context) const override;
};

// Holds other controls, in order; hiding the region hides them all.
class TRegion : public TControl {
public:
    using TControl::TControl;
    std::vector<TControl*> Controls;
    // The button Enter posts from a text field inside the region (before the page's own default button).
    std::string DefaultButton;
    void Render(TRenderContext& context) const override;
    void CollectChildren(std::vector<const TControl*>& children) const override;
};

class TDateSelector : public TControl {
public:
    using TControl::TControl;
    TDateTime Date = kNoDateTime;  // the date part only
    int FirstYear = 2000;
    int LastYear = 2100;
    TNotifyEvent OnChange;
    void Render(TRenderContext& context) const override;
    void ReadPost(const TFormData& form) override;
    void Fire(const TStringArray& args) override;
};

// hh:nn:ss as typed; Time is the fraction of a day, −1 while the text is not a time.
class TTimeEdit : public TControl {
public:
    using TControl::TControl;
    double Time = 0;
    void Render(TRenderContext& context) const override;
    void ReadPost(const TFormData& form) override;
};

class TSpinEdit : public TControl {
public:
    using TControl::TControl;
    int Value = 0;
    int MinValue = 0;
    int MaxValue = 0;  // no limit when not above MinValue
    void Render(TRenderContext& context) const override;
    void ReadPost(const TFormData& form) override;
};

class TFileUpload : public TControl {
public:
    using TControl::TControl;
    // The file posted with the last post; empty when none was chosen.
    std::optional<TUploadedFile> File;
    void Render(TRenderContext& context) const override;
    void ReadPost(const TFormData& form) override;
};

// Posts its event once, Interval milliseconds after the page is shown, while enabled.
class TTimer : public TControl {
public:
    using TControl::TControl;
    int Interval = 1000;
    TNotifyEvent OnTimer;
    void Render(TRenderContext& context) const override;
    void Fire(const TStringArray& args) override;
};

// Tabs over regions: only the active tab's region shows.
class TTabControl : public TControl {
public:
    using TControl::TControl;
    struct TTab {
        std::string Caption;
        TRegion* Page = nullptr;
    };
    std::vector<TTab> Tabs;
    int ActiveIndex = 0;
    TNotifyEvent OnChange;
    void Render(TRenderContext& context) const override;
    void Fire(const TStringArray& args) override;
    void CollectChildren(std::vector<const TControl*>& children) const override;
};

// A table of cells, each holding text and/or a control: the one- and two-column form layouts.
class TGrid : public TControl {
public:
    struct TCell {
        std::string Text;
        bool RawHtml = false;
        TControl* Control = nullptr;
        TAlign Alignment = TAlign::Left;
        TFontStyle Font;
        std::string BackgroundColor;
        std::string FontColor;
        bool Visible = true;
        bool Wrap = true;
        int Width = 0;
        int ColSpan = 1;
    };
    using TControl::TControl;
    int CellPadding = 0;
    int CellSpacing = 0;
    int BorderSize = 0;

    size_t RowCount() const { return Cells_.size(); }
    size_t ColumnCount() const { return Columns_; }
    void SetSize(size_t rows, size_t columns);
    TCell& Cell(size_t row, size_t column);
    const TCell& Cell(size_t row, size_t column) const;
    // The first cell holding the control, rows top to bottom, columns left to right.
    bool FindControl(const TControl* control, size_t& row, size_t& column) const;

    void Render(TRenderContext& context) const override;
    void CollectChildren(std::vector<const TControl*>& children) const override;

private:
    std::vector<std::vector<TCell>> Cells_;
    size_t Columns_ = 0;
};

// The system's own HTML block, written as it is.
class THtmlText : public TControl {
public:
    using TControl::TControl;
    std::string Html;
    void Render(TRenderContext& context) const override;
};
