#include "MainPage.h"

namespace {

constexpr TTextEntry kTexts[] = {
    {"lblWelcome", "Bem-vindo ao Quorvex Telvora.", "Welcome to Quorvex Telvora."},
};
const TTextTable Texts("TF_Main", kTexts);

}  // namespace

TF_Main::TF_Main(TUserSession& session) : TF_Base(session, Texts), lblWelcome(Add<TLabel>("lblWelcome")) {
    TRegion& content = Add<TRegion>("regContent");
    content.CssClass = "tv-content";
    content.Controls.push_back(&lblWelcome);
    regMain.Controls.push_back(&content);
    lblWelcome.CssClass = "tv-module-name";
}

void TF_Main::ApplyTexts() { lblWelcome.Caption = Text("lblWelcome"); }
