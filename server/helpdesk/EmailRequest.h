#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/DateTime.h"
#include "common/Types.h"
#include "data/DatabaseFunctions.h"
#include "data/Request.h"
#include "data/User.h"
#include "mail/Email.h"

class TSMTPThread;
class TUserSession;

// Why a request e-mail is sent.
enum TEmailRequestKind : uint8_t {
    ekStateChanged = 0,  // the request has just entered its current state
    ekDeadlinePassed = 1,
    ekDeadlineNear = 2,
};

// The notification about one request, in the server's language. User text (title, problems, measures,
// remarks, names, custom values) is escaped, its line breaks kept.
class TEmailRequest : public TEmail {
public:
    TEmailRequest(TStringArray recipients, TEmailRequestKind kind, const TFullRequestData& request, int language,
                  TDateTime now = Now());

    vmime::shared_ptr<vmime::message> BuildMessage() const override;

    const std::string& Subject() const { return Subject_; }

private:
    void AddValueRows(const TCustomFieldSearchList& values);

    TFullRequestData Request_;
    TEmailRequestKind Kind_;
    int Language_;
    TDateTime Now_;
    std::string Subject_;
};

// Adds each non-empty address not yet in the list, compared without regard to letter case.
void AddAddresses(const TStringArray& addresses, TStringArray& list);

// The addresses of the users of each type (administrators, operators, technicians, in that order), then
// the extra addresses; no empty address, none twice.
TStringArray GatherRequestRecipients(TDatabaseFunctions& functions, const TUserTypes& userTypes,
                                     const TStringArray& extraAddresses);

// Builds the e-mail and queues it on the sender (and so its spool); nothing when there is no recipient.
void QueueRequestEmail(TSMTPThread& sender, const std::filesystem::path& filesFolder, int language,
                       const TStringArray& recipients, TEmailRequestKind kind, const TFullRequestData& request);

// The state notification of a request from a page: to the users of the types and the extra addresses, in
// the server's language, on the server's sender.
void SendRequestEmail(TUserSession& session, const TFullRequestData& request, const TUserTypes& userTypes,
                      const TStringArray& extraAddresses);

// What a page shows when its step was refused because the request had moved on meanwhile.
std::string RequestStepRefusedText(int language);
