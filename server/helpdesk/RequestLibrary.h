#pragma once

#include <cstdint>
#include <string>

#include "common/DateTime.h"
#include "common/Types.h"
#include "core/TextTable.h"
#include "data/Request.h"

// The help desk's texts made outside a session (e-mails, in the server's language): the state texts
// IDS_1000–IDS_1004 and the request e-mails' IDS_2000–IDS_2040.
extern const TTextTable HelpDeskTexts;

// The names of the devices in list order, separated by ", ".
template <class List>
std::string JoinDeviceNames(const List& list) {
    std::string names;
    bool first = true;
    for (const auto& item : list) {
        if (!first) names += ", ";
        names += item.NAME;
        first = false;
    }
    return names;
}

// The state's text in the language; any other state leaves `text` as it was.
void StateText(const TTextTable& texts, int language, uint8_t state, std::string& text);

// Deadline arithmetic on the server's local clock: the deadline is the opening date plus the type's whole
// hours. Minute counts are whole minutes of the absolute difference, the fraction cut off.
TDateTime RequestDeadline(int32_t solveTime, TDateTime opened);
bool RequestOverdue(int32_t solveTime, TDateTime opened, TDateTime now = Now());
int64_t MinutesToDeadline(int32_t solveTime, TDateTime opened, TDateTime now = Now());
bool SolvedLate(int32_t solveTime, TDateTime opened, TDateTime solved);
int64_t DelayMinutes(int32_t solveTime, TDateTime opened, TDateTime solved);
int64_t ResolutionMinutes(TDateTime opened, TDateTime solved);
int64_t MaximumResolutionMinutes(int32_t solveTime);
