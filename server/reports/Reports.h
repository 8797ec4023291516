#pragma once

#include <stdexcept>
#include <string>

#include "common/Types.h"

class TWebSession;

// The four printouts, numbered as the pages name them.
enum class TReportKind : int { Chart = 0, OccurrenceDetail = 1, OccurrenceList = 2, Request = 3 };

// Data that does not fit the report kind (a list too short, a malformed occurrence code, a picture that
// does not decode) or a failure of the renderer. Nothing is sent when it is thrown.
class TReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What each kind reads from the lists of texts (pictures travel as the bytes of a BMP, JPEG or PNG file; an
// empty text is no picture):
//   Chart            list 0: title, company, footer, count, page caption, chart picture, logo, date caption,
//                    date value.
//   OccurrenceDetail list 0: logo, company, report name, footer, page caption, camera caption, cameras text,
//                    date. List 1: label/value pairs; the first pair (the number) is in the title already and
//                    is not printed.
//   OccurrenceList   list 0: title, company, footer, page caption, logo, date. List 1: sixteen texts per
//                    occurrence: code (decimal), heading, captions of occurrence date, registration date,
//                    operator, owner, type, description and measures, then their values in the same order
//                    (the owner is not printed). List 2: code, label, value per custom value, printed under
//                    the occurrence of that code.
//   Request          list 0: logo, company, report name, footer, page caption, date. List 1: label/value
//                    pairs; a label without value prints as a silver section heading.
// All text is printed as typed: nothing in it is taken as markup.
//
// Renders the report as a complete A4 PDF document. Safe to call from several threads at once: each thread
// lays text out with a font map of its own, and nothing else is shared. Throws TReportError.
std::string RenderReport(TReportKind kind, const TMultiStringArray& data);

// Renders the report and offers it to the session's browser as fileName + ".pdf" (application/pdf); the
// name may hold blanks and accents. On TReportError nothing is offered and the error reaches the page
// framework, which logs it and shows the error page.
void PrintReport(TWebSession& session, const std::string& fileName, TReportKind kind, const TMultiStringArray& data);
