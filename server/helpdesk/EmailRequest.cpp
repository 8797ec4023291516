/*
 * Builds the HTML notification e-mail about one help-desk request and decides who receives it. The
 * TEmailRequest constructor lays out every body row at once, from the headline through the
 * request, reservation, resolution and approval sections to the closing note, and keeps a subject
 * that BuildMessage applies on top of the base message. GatherRequestRecipients collects addresses
 * by user type. QueueRequestEmail builds the e-mail and hands it to the SMTP thread, and
 * SendRequestEmail joins the two for a page through the session's controller.
 */
#include "helpdesk/EmailRequest.h"

#include "common/Utils.h"
#include "core/ServerController.h"
#include "core/UserSession.h"
#include "helpdesk/RequestLibrary.h"
#include "mail/SMTPThread.h"
#include "occurrences/CustomFieldControls.h"
#include "web/Html.h"

namespace {

// Escaping keeps markup typed by users as visible text while its line breaks survive.
std::string UserText(const std::string& text) { return HtmlEscapeLines(text); }

std::string Number(int32_t value) { return std::to_string(value); }

// Only the name is escaped: code 7 with name Support becomes "7 - Support".
std::string CodeAndName(const TUserData& user) { return Number(user.CODE) + " - " + UserText(user.NAME); }

}  // namespace

TEmailRequest::TEmailRequest(TStringArray recipients, TEmailRequestKind kind, const TFullRequestData& request,
                             int language, TDateTime now)
    : TEmail(std::move(recipients)), Request_(request), Kind_(kind), Language_(language), Now_(now) {
    const auto text = [&](const char* id) { return HelpDeskTexts.Text(id, Language_); };
    const auto format = [&](const char* id, const std::vector<std::string>& values) {
        return FormatText(text(id), values);
    };
    const TRequestData& data = Request_.Request;
    const int32_t solveTime = Request_.RequestType.SOLVE_TIME;
    const std::string number = Number(data.CODE);
    const uint8_t state = Request_.State.STATE;
    // A non-zero key on ReservedBy marks a reservation, and the deadline headlines pick their
    // wording with or without a technician from it.
    const bool reserved = Request_.ReservedBy.CODE_PK != 0;
    const std::string technician = UserText(Request_.ReservedBy.NAME);
    // This is the absolute distance to the deadline, so once the deadline has passed it is the
    // time since it ran out. The same text feeds the headline, the time row and the deadline-near
    // subject.
    const std::string remaining = DurationText(MinutesToDeadline(solveTime, data.DATE, Now_));
    // Awaiting approval, approved and not approved count as solved, and only these get the
    // resolution section and resolution times.
    const bool solved = state >= rsAwaitingApproval && state <= rsNotApproved;

    EmptyRow();
    std::string headline;
    switch (Kind_) {
        case ekDeadlinePassed:
            headline = reserved ? format("IDS_2000", {number, technician}) : format("IDS_2001", {number});
            break;
        case ekDeadlineNear:
            headline = reserved ? format("IDS_2002", {number, remaining, technician})
                                : format("IDS_2003", {number, remaining});
            break;
        case ekStateChanged:
            // The headline follows the state just entered, and a state outside the five handled
            // leaves it empty.
            switch (state) {
                case rsOpened: headline = text("IDS_2004"); break;
                case rsInitiated: headline = format("IDS_2005", {number, technician}); break;
                case rsAwaitingApproval: headline = format("IDS_2006", {number, technician}); break;
                case rsApproved: headline = format("IDS_2007", {UserText(Request_.Operator.NAME), number}); break;
                case rsNotApproved: headline = format("IDS_2008", {UserText(Request_.Operator.NAME), number}); break;
                default: break;
            }
            break;
    }
    FullRow(headline, "#", false);
    EmptyRow();

    std::string stateText;
    StateText(HelpDeskTexts, Language_, state, stateText);
    LabelRow(text("IDS_2009"), number);
    LabelRow(text("IDS_2010"), RegionalDateTimeText(data.DATE));
    LabelRow(text("IDS_2011"), CodeAndName(Request_.Operator));
    LabelRow(text("IDS_2012"), UserText(Request_.RequestType.NAME));
    LabelRow(text("IDS_2013"), stateText);
    LabelRow(text("IDS_2014"), DurationText(MaximumResolutionMinutes(solveTime)));
    LabelRow(text("IDS_2015"), RegionalDateTimeText(RequestDeadline(solveTime, data.DATE)));
    // There are four cases. A request solved after the deadline shows the delay, and one solved in
    // time shows the opening-to-solution time. An unsolved, overdue request shows how long ago it
    // ran out, and any other shows the remaining time. Example: 24 hours to solve, opened at 08:00
    // and solved the next day at 09:30, is late by 90 minutes.
    if (solved && SolvedLate(solveTime, data.DATE, Request_.End.DATE)) {
        LabelRow(text("IDS_2018"),
                 format("IDS_2019", {DurationText(DelayMinutes(solveTime, data.DATE, Request_.End.DATE))}));
    } else if (solved) {
        LabelRow(text("IDS_2018"), format("IDS_2020", {DurationText(ResolutionMinutes(data.DATE, Request_.End.DATE))}));
    } else if (RequestOverdue(solveTime, data.DATE, Now_)) {
        LabelRow(text("IDS_2016"), format("IDS_2017", {remaining}));
    } else {
        LabelRow(text("IDS_2016"), remaining);
    }
    LabelRow(text("IDS_2021"), UserText(data.TITLE));
    LabelRow(text("IDS_2022"), UserText(data.PROBLEMS));
    AddValueRows(Request_.RequestValues);
    EmptyRow();

    // From the initiated state on, the request carries a reservation, so the reserving user is
    // listed.
    if (state != rsOpened) {
        FullRow(text("IDS_2023"), "#EBEBEB", true);
        LabelRow(text("IDS_2024"), CodeAndName(Request_.ReservedBy));
        EmptyRow();
    }
    if (solved) {
        const TRequestEndData& end = Request_.End;
        FullRow(text("IDS_2025"), "#EBEBEB", true);
        LabelRow(text("IDS_2026"), UserText(end.ARRANGEMENTS));
        AddValueRows(Request_.EndValues);
        if (!end.RepairedCameras.empty()) LabelRow(text("IDS_2027"), UserText(JoinDeviceNames(end.RepairedCameras)));
        if (!end.RepairedVideoServers.empty())
            LabelRow(text("IDS_2028"), UserText(JoinDeviceNames(end.RepairedVideoServers)));
        if (!end.RepairedIOControllers.empty())
            LabelRow(text("IDS_2029"), UserText(JoinDeviceNames(end.RepairedIOControllers)));
        EmptyRow();
    }
    // Only the two final states have an approval record.
    if (state == rsApproved || state == rsNotApproved) {
        FullRow(text("IDS_2030"), "#EBEBEB", true);
        LabelRow(text("IDS_2031"), RegionalDateTimeText(Request_.Approvation.DATE));
        LabelRow(text("IDS_2032"), UserText(Request_.Approvation.OBS));
        AddValueRows(Request_.ApprovationValues);
        EmptyRow();
    }
    FullRow(text("IDS_2033"), "#", false);

    switch (Kind_) {
        case ekDeadlinePassed: Subject_ = format("IDS_2034", {number}); break;
        case ekDeadlineNear: Subject_ = format("IDS_2035", {number, remaining}); break;
        case ekStateChanged:
            // The id is "IDS_20" followed by 35 plus the state, so state 3 gives IDS_2038. A state
            // outside the range leaves the subject empty.
            if (state >= rsOpened && state <= rsNotApproved) {
                Subject_ = format(("IDS_20" + std::to_string(35 + state)).c_str(), {number});
            }
            break;
    }
}

// Each pair holds the field name at index 0 and its value at index 1.
void TEmailRequest::AddValueRows(const TCustomFieldSearchList& values) {
    for (const TStringArray& pair : CustomFieldValuesToPairs(values)) {
        LabelRow(UserText(pair.at(0)), UserText(pair.at(1)));
    }
}

// The constructor stores the subject, and it is set here after the base has built the message.
vmime::shared_ptr<vmime::message> TEmailRequest::BuildMessage() const {
    auto message = TEmail::BuildMessage();
    SetSubject(*message, Subject_);
    return message;
}

// Each address is compared with every kept one, ignoring case, so "Ops@x" is dropped when "ops@x"
// is already listed. The first spelling wins and the order is kept.
void AddAddresses(const TStringArray& addresses, TStringArray& list) {
    for (const std::string& address : addresses) {
        if (address.empty()) continue;
        bool known = false;
        for (const std::string& present : list) known = known || SameText(present, address);
        if (!known) list.push_back(address);
    }
}

TStringArray GatherRequestRecipients(TDatabaseFunctions& functions, const TUserTypes& userTypes,
                                     const TStringArray& extraAddresses) {
    TStringArray recipients;
    for (int32_t type : {utAdministrator, utOperator, utTechnician}) {
        if (userTypes.contains(type)) AddAddresses(functions.GetUserEmails(type), recipients);
    }
    AddAddresses(extraAddresses, recipients);
    return recipients;
}

void QueueRequestEmail(TSMTPThread& sender, const std::filesystem::path& filesFolder, int language,
                       const TStringArray& recipients, TEmailRequestKind kind, const TFullRequestData& request) {
    // Without recipients nothing is built or queued.
    if (recipients.empty()) return;
    TEmailRequest email(recipients, kind, request, language);
    if (!filesFolder.empty()) email.SetFilesFolder(filesFolder);
    sender.Enqueue(email.BuildMessage());
}

void SendRequestEmail(TUserSession& session, const TFullRequestData& request, const TUserTypes& userTypes,
                      const TStringArray& extraAddresses) {
    TIWServerController& controller = session.Controller();
    QueueRequestEmail(controller.SMTP(), controller.FilesFolder(), controller.Language(),
                      GatherRequestRecipients(*session.DatabaseManager().Functions, userTypes, extraAddresses),
                      ekStateChanged, request);
}

std::string RequestStepRefusedText(int language) { return HelpDeskTexts.Text("IDS_1100", language); }
