#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/Utils.h"
#include "core/RegisterPage.h"

// A register of types (occurrence types, request types): the panel holds the code, which the database
// generates unless the box is unticked, the name, the description and the enabled box; the list shows code,
// name and description, keyed by CODE_PK. A stored type keeps a code of its own: while one is edited, the
// code is shown and typed by hand.
//
// Texts the table must hold, besides those of TF_Register: IDS_2001 (errors found), IDS_2002 (fill in the
// highlighted fields), IDS_2003 (code greater than 1), lblCode, lblName, lblDescription, the code box's
// name, chkEnabled, colCode, colName, colDescription.
class TF_TypeRegister : public TF_Register {
public:
    // Columns of grdItems; the edit and delete icons follow.
    enum : int { colCode, colName, colDescription, colEdit, colDelete };

    TEdit& edtCode;
    TCheckBox& chkCode;
    TEdit& edtName;
    TEdit& edtDescription;
    TCheckBox& chkEnabled;

    bool Editing() const { return Editing_; }

protected:
    // How the list is ordered until a header is clicked: by name, or as the register's select gives the types.
    enum class TStartOrder { ByName, AsSelected };
    // The panel's rows up to the enabled box: the register adds its own rows and then the buttons.
    TF_TypeRegister(TUserSession& session, const TTextTable& texts, std::string_view codeBox, int nameLength,
                    TStartOrder order);

    template <class List>
    void ListTypes(const List& types) {
        Rows_->Items.clear();
        for (const auto& type : types)
            Rows_->Items.push_back({type.CODE_PK, {static_cast<double>(type.CODE), type.NAME, type.DESCRIPTION}});
    }
    // Opens the panel on a stored type.
    template <class Type>
    void EditType(const Type& type) {
        edtCode.Text = std::to_string(type.CODE);
        edtName.Text = type.NAME;
        edtDescription.Text = type.DESCRIPTION;
        chkEnabled.Checked = type.ENABLED;
        Editing_ = true;
        ShowPanel(&regControls);
    }
    enum class TCodeBox { Keep, Tick };
    // Opens the panel empty for a new type, the code box enabled again with its tick kept or set.
    void AddType(TCodeBox box);
    // The panel's common fields, trimmed; the code kNoValue when the database is to choose it.
    template <class Type>
    void ReadType(Type& type) const {
        type.NAME = TrimText(edtName.Text);
        type.DESCRIPTION = TrimText(edtDescription.Text);
        type.ENABLED = chkEnabled.Checked;
        type.CODE = TypedCode(TrimText(edtCode.Text), chkCode);
    }
    // Marks the empty fields, then shows every problem in one alert: the lines of the fields to fill in (the
    // register's own fields marked before, `ownMissing`), then of a code below 1. False when there was any.
    bool CheckType(const std::string& name, const std::string& description, int32_t code, bool ownMissing);

    void OnRender() override;
    void ApplyTexts() override;

private:
    void chkCodeClick();

    std::string CodeBox_;
    TListGridModel* Rows_ = nullptr;
    bool Editing_ = false;
};
