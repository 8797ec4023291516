/*
 * Holds the help desk's shared texts and the deadline arithmetic used by e-mails and pages. Dates
 * are TDateTime day counts, so a type's solve time in hours becomes a fraction of a day added to
 * the opening date. Comparisons and minute counts first round to whole milliseconds, so
 * floating-point noise cannot push a result across a boundary.
 */
#include "helpdesk/RequestLibrary.h"

#include <cmath>
#include <cstdio>

namespace {

// Each entry is an id, its Portuguese text and its English text. IDS_1000–IDS_1004 are the state
// names in state order. IDS_2034–IDS_2040 are the subjects, the last five in the state order
// EmailRequest.cpp picks them by.
constexpr TTextEntry kHelpDeskTexts[] = {
    {"IDS_1000", "Chamado técnico aberto", "Opened request"},
    {"IDS_1001", "Chamado técnico iniciado", "Initiated request"},
    {"IDS_1002", "Chamado técnico aguardando aprovação", "Request awaiting approval"},
    {"IDS_1003", "Chamado técnico finalizado e aprovado", "Request finalized and approved"},
    {"IDS_1004", "Chamado técnico finalizado e reprovado", "Request finalized but not approved"},
    {"IDS_1100", "Este chamado já foi reservado por outro técnico",
     "This request was already reserved by another technician"},
    {"IDS_2000", "O prazo para a resolução do chamado %d foi atingido. O técnico responsável por esse chamado é: %s.",
     "The deadline for resolution of the request %d was reached. The technician responsible for this request is: %s."},
    {"IDS_2001", "O prazo para resolução do chamado %d foi atingido. Nenhum técnico iniciou o chamado.",
     "The deadline for resolution of the request %d was reached. No technician started the request."},
    {"IDS_2002", "O prazo para o resolução do chamado %d esgotará em %s. O técnico responsável por esse chamado é: %s.",
     "The deadline for resolution of the request %d will run out in %s. The technician responsible for this request "
     "is: %s."},
    {"IDS_2003", "O prazo para o resolução do chamado %d esgotará em %s. Nenhum técnico iniciou o chamado.",
     "The deadline for resolution of the request %d will run out in %s. No technician started the request."},
    {"IDS_2004",
     "Novo chamado cadastrado no sistema. Por favor, acesse o Quorvex Telvora para iniciar a resolução do problema.",
     "A new request was registered in the system. Please, access Quorvex Telvora to start resolution of the problem."},
    {"IDS_2005", "O chamado %d foi iniciado pelo técnico %s", "The request %d was started by technician %s"},
    {"IDS_2006",
     "O chamado %d foi solucionado pelo técnico %s e aguarda aprovação. Por favor, acesse o Quorvex Telvora para "
     "aprovar ou reprovar o chamado.",
     "The request %d was resolved by technician %s and awaits approval. Please, access Quorvex Telvora to approve ou "
     "reprove the request."},
    {"IDS_2007", "O operador %s aprovou o chamado %d", "The operator %s approved the request %d"},
    {"IDS_2008", "O operador %s reprovou o chamado %d", "The operator %s reproved the request %d"},
    {"IDS_2009", "Número", "Number"},
    {"IDS_2010", "Data", "Date"},
    {"IDS_2011", "Operador", "Operator"},
    {"IDS_2012", "Tipo de chamado", "Request type"},
    {"IDS_2013", "Status", "Status"},
    {"IDS_2014", "Tempo máximo de solução", "Maximum resolution time"},
    {"IDS_2015", "Data máxima para solução", "Maximum resolution date"},
    {"IDS_2016", "Tempo restante para solução", "Remaining time for resolution"},
    {"IDS_2017", "esgotado em %s", "Ran out in %s"},
    {"IDS_2018", "Tempo de solução", "Resolution time"},
    {"IDS_2019", "O chamado foi solucionado com %s de atraso", "The request was resolved with %s of delay"},
    {"IDS_2020", "O chamado foi resolvido em %s", "The request was resolved in %s"},
    {"IDS_2021", "Problemas", "Problems"},
    {"IDS_2022", "Descrição dos problemas", "Problems description"},
    {"IDS_2023", "Inicialização do chamado", "Request start"},
    {"IDS_2024", "Reservado por", "Reserved by"},
    {"IDS_2025", "Resolução do chamado", "Resolution of the request"},
    {"IDS_2026", "Providências", "Measures"},
    {"IDS_2027", "Câmera reparadas", "Repaired cameras"},
    {"IDS_2028", "Video servers reparados", "Repaired video servers"},
    {"IDS_2029", "Controladoras IO reparadas", "Repaired IO controllers"},
    {"IDS_2030", "Aprovação do chamado", "Request approval"},
    {"IDS_2031", "Data", "Date"},
    {"IDS_2032", "Observações", "Remarks"},
    {"IDS_2033", "Lembre-se, isto é apenas uma notificação. Por favor não responda a este e-mail.",
     "Remember, this is merely a notification. Please, do not respond to this email message."},
    {"IDS_2034", "Quorvex Telvora - Chamado técnico n.%d (prazo esgotado)", "Quorvex Telvora - Request nr. %d (time ran out)"},
    {"IDS_2035", "Quorvex Telvora - Chamado técnico n.%d (prazo de resolução: %s)",
     "Quorvex Telvora - Request nr. %d (resolution deadline: %s)"},
    {"IDS_2036", "Quorvex Telvora - Chamado técnico n.%d (em aberto)", "Quorvex Telvora - Request nr. %d (opened)"},
    {"IDS_2037", "Quorvex Telvora - Chamado técnico n.%d (iniciado)", "Quorvex Telvora - Request nr. %d (started)"},
    {"IDS_2038", "Quorvex Telvora - Chamado técnico n.%d (solucionado)", "Quorvex Telvora - Request nr. %d (resolved)"},
    {"IDS_2039", "Quorvex Telvora - Chamado técnico n.%d (aprovado)", "Quorvex Telvora - Request nr. %d (approved)"},
    {"IDS_2040", "Quorvex Telvora - Chamado técnico n.%d (reprovado)", "Quorvex Telvora - Request nr. %d (reproved)"},
};

// Whole minutes of the distance between two moments; the difference is first rounded to milliseconds so
// that a distance of exactly one minute does not come out as 0.
int64_t WholeMinutesBetween(TDateTime a, TDateTime b) {
    // The order of the arguments does not matter. Half a day apart gives 43,200,000 milliseconds
    // and 720 minutes. 89 seconds gives 89,000 milliseconds and 1 minute, since the integer
    // division cuts the remainder.
    const auto milliseconds = static_cast<int64_t>(std::llround(std::fabs(a - b) * 86400000.0));
    return milliseconds / 60000;
}

}  // namespace

const TTextTable HelpDeskTexts("HelpDesk", kHelpDeskTexts);

void StateText(const TTextTable& texts, int language, uint8_t state, std::string& text) {
    if (state < rsOpened || state > rsNotApproved) return;
    // The digit after IDS_100 is the state minus one, so state 3 reads IDS_1002. The range check
    // above keeps the id within the five state texts.
    text = texts.Text("IDS_100" + std::to_string(state - 1), language);
}

// The division is in floating point, so 36 hours adds 1.5 days.
TDateTime RequestDeadline(int32_t solveTime, TDateTime opened) { return opened + solveTime / 24.0; }

// Compared at millisecond steps, so that the deadline itself is not yet overdue.
bool RequestOverdue(int32_t solveTime, TDateTime opened, TDateTime now) {
    // Both sides are rounded to whole milliseconds. A moment equal to the deadline after rounding
    // is not overdue; only a later millisecond is.
    return std::llround(now * 86400000.0) > std::llround(RequestDeadline(solveTime, opened) * 86400000.0);
}

int64_t MinutesToDeadline(int32_t solveTime, TDateTime opened, TDateTime now) {
    // This is the absolute distance, so after the deadline it counts the minutes since the
    // deadline passed instead of going negative. Callers use RequestOverdue to tell the two cases
    // apart.
    return WholeMinutesBetween(RequestDeadline(solveTime, opened), now);
}

// Being solved late is the overdue test with the solution date taken as now.
bool SolvedLate(int32_t solveTime, TDateTime opened, TDateTime solved) { return RequestOverdue(solveTime, opened, solved); }

int64_t DelayMinutes(int32_t solveTime, TDateTime opened, TDateTime solved) {
    // This counts the minutes from the deadline to the solution. It is meant for when SolvedLate
    // holds; otherwise it measures how early the request was solved.
    return WholeMinutesBetween(solved, RequestDeadline(solveTime, opened));
}

// Example: opened at 10:00 and solved at 13:15 the same day gives 195.
int64_t ResolutionMinutes(TDateTime opened, TDateTime solved) { return WholeMinutesBetween(solved, opened); }

// Widening to 64 bits before multiplying keeps the product from overflowing int32; 48 hours gives
// 2880.
int64_t MaximumResolutionMinutes(int32_t solveTime) { return int64_t{solveTime} * 60; }

