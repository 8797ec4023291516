#pragma once

#include "BasePages.h"

// The first page of every session.
class TF_Main : public TF_Base {
public:
    explicit TF_Main(TUserSession& session);

    TLabel& lblWelcome;

protected:
    void ApplyTexts() override;
};
