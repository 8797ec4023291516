#pragma once

#include <string>

#include "mail/Email.h"
#include "core/TextTable.h"

// The message with a user's new random password, in the language of the session that asked for it.
class TLostPasswordEmail : public TEmail {
public:
    TLostPasswordEmail(TStringArray recipients, const std::string& userName, const std::string& newPassword,
                       const TTextTable& texts, int language);

    vmime::shared_ptr<vmime::message> BuildMessage() const override;

private:
    std::string Subject_;
};
