#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/BasePages.h"
#include "web/DataGrid.h"

// A register: links over the list of records, the edit panel (and the register's other panels, such as a
// download) between them, one panel open at a time; each row carries an edit and a delete icon, the delete
// asked in the browser first. Administrators only: the framework checks it before every post and rendering.
//
// Texts the register's table must hold: lblModuleName, the add link's name, btnOK, btnCancel and
// colDeleteConfirmation.
class TF_Register : public TF_BaseMenu {
public:
    TPageRights Rights() const override { return TPageRights::UserTypes({utAdministrator}); }

    TGrid& grdLinks;
    TLink& lnkAdd;
    TRegion& regControls;
    TGrid& grdControls;
    TRegion& regButtons;
    TButton& btnOK;
    TButton& btnCancel;
    TDataGrid& grdItems;

    // The open panel; null while the list is browsed.
    TRegion* OpenPanel() const;
    // The icon columns, after the register's own.
    int EditColumn() const { return EditColumn_; }
    int DeleteColumn() const { return DeleteColumn_; }

protected:
    TF_Register(TUserSession& session, const TTextTable& texts, const std::string& addLink,
                const std::string& grid, const std::string& panel = "regControls");

    // Appends the edit and delete icons to the columns the register set, and gives the grid its rows.
    void SetList(std::unique_ptr<TGridModel> model);
    // A panel of the register's own, placed after the edit panel; Enter inside it posts its button.
    void AddPanel(TRegion& panel, TButton& defaultButton);
    // A link beside the add link.
    void AddLink(TLink& link);
    // Shows the panel and hides every other (null: hides them all).
    void ShowPanel(TRegion* panel);
    // A caption row of a panel grid, its text from the table at every rendering.
    void AddCaptionRow(TGrid& grid, std::string_view textId, bool heading = false);
    // The code a panel asks for: kNoValue (the database chooses) when the automatic box is ticked or nothing
    // was typed, else the typed number when it is a positive one, else 0, which validation refuses.
    static int32_t TypedCode(std::string_view trimmedText, const TCheckBox& automatic);
    // The whole number typed, without sign; nothing for an empty or other text.
    static std::optional<int32_t> TypedNumber(std::string_view trimmedText);
    // Paints the captions of the panels black again.
    virtual void ResetCaptions();

    void OnRender() override;
    void ApplyTexts() override;

    virtual void AddClick() = 0;
    virtual void EditClick(int64_t key) = 0;
    virtual void DeleteClick(int64_t key) = 0;
    virtual void OkClick() = 0;

private:
    std::vector<TRegion*> Panels_;
    struct TCaption {
        TGrid* Grid;
        size_t Row;
        std::string_view TextId;
    };
    std::vector<TCaption> Captions_;
    int EditColumn_ = -1;
    int DeleteColumn_ = -1;
};
