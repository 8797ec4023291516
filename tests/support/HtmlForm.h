#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One field of a form as a browser holds it after parsing the page.
struct THtmlField {
    struct TOption {
        std::string Value;
        bool Selected = false;
        bool Disabled = false;
    };
    std::string Name;
    // The input type in lower case ("text", "password", "hidden", "checkbox", "radio", "file", …), or
    // "select" and "textarea".
    std::string Kind;
    std::string Value;  // inputs and text areas; a check box or radio button without a value posts "on"
    bool Checked = false;
    // Disabled itself or inside a disabled fieldset: never posted.
    bool Disabled = false;
    bool ReadOnly = false;
    bool Multiple = false;          // select
    std::vector<TOption> Options;  // select

    bool IsCheckable() const { return Kind == "checkbox" || Kind == "radio"; }
    // A field the user cannot type into or choose in, though it may be posted.
    bool IsFixed() const { return Kind == "hidden" || ReadOnly; }
};

// An element whose click, change or timer posts the form with an event (the page script's protocol).
struct THtmlEventTarget {
    enum class TKind { Click, Change, Timer };
    TKind Kind = TKind::Click;
    std::string Event;
    std::string Args;
    bool Disabled = false;
};

// One entry of the data a form submits; a file input posts a file part, empty when no file was chosen.
struct THtmlFormEntry {
    std::string Name;
    std::string Value;  // the file's content for a file part
    bool IsFile = false;
    std::string FileName;
    std::string ContentType;
};

// The form of a page read from its HTML, strictly: the pages are our own markup, so anything a browser would
// have to guess at (an unterminated tag or quote, an unknown character reference, a bare "&", a form
// inside a form, a select or text area left open) is an error rather than something to repair.
class THtmlForm {
public:
    // Throws std::runtime_error naming the fault, or when the document has no form with that id.
    static THtmlForm Read(std::string_view html, std::string_view formId = "SubmitForm");

    std::string Action;
    std::string Method;
    std::string Enctype;
    bool IsMultipart() const { return Enctype == "multipart/form-data"; }

    // The form's fields in document order, and every element of the document that posts an event.
    std::vector<THtmlField> Fields;
    std::vector<THtmlEventTarget> Events;

    // The entries a browser submits: fields in document order; disabled ones, unchecked boxes, buttons and
    // options not selected are left out; a single-choice list without a selected option posts its first.
    std::vector<THtmlFormEntry> Submission() const;
};

// Decodes the character references of a text or attribute value; throws on a bare "&" or an unknown one.
std::string DecodeHtmlText(std::string_view text);

// A multipart/form-data body with the given boundary, names and file names escaped as browsers do.
std::string EncodeMultipart(const std::vector<THtmlFormEntry>& entries, std::string_view boundary);
