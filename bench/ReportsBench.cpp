// Printing speed: a 50-occurrence list and a one-occurrence detail, the way the occurrence pages print.
// Peak memory is the process's maximum resident set, reported as the counter PeakRSS_MiB.
// With --samples=<folder> it writes one PDF of each kind there first, for looking at them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <string>

#include "reports/Reports.h"

namespace {

// The seven captions each occurrence repeats in the list data, in the same order as the seven
// values appended right after them in OccurrenceList.
const TStringArray kCaptions = {"Data da ocorrência: ", "Data do cadastro: ", "Operador: ", "Autor: ",
                                "Tipo de ocorrência: ", "Ocorrência: ", "Providências: "};

// Builds the list data in three rows: row 0 holds the page header fields, row 1 holds sixteen
// strings per occurrence (number, title, seven captions, seven values) and row 2 holds two
// number-label-value triples per occurrence, so for 50 occurrences row 1 has 800 strings and row 2
// has 300.
TMultiStringArray OccurrenceList(int count) {
    TMultiStringArray data(3);
    data[0] = {"Lista de ocorrências", "Central de Monitoramento São João", "Quorvex - Sistema de Segurança Digital",
               "Página", "", "Data: 12/12/2026 14:30"};
    for (int code = 1; code <= count; ++code) {
        const std::string number = std::to_string(code);
        data[1].insert(data[1].end(), {number, "Ocorrência: " + number});
        data[1].insert(data[1].end(), kCaptions.begin(), kCaptions.end());
        data[1].insert(data[1].end(),
                       {"11/12/2026 22:10", "12/12/2026 08:00", "Joana Dória", "Otília", "Intrusão",
                        "Portão lateral encontrado aberto durante a ronda; o vigilante verificou o pátio e não "
                        "encontrou ninguém. Câmera 12 registrou movimento às 22:05.",
                        "Portão trancado, supervisor avisado e imagens preservadas."});
        data[2].insert(data[2].end(), {number, "Setor", "Bloco " + number});
        data[2].insert(data[2].end(), {number, "Turno", "Noite"});
    }
    return data;
}

// Detail data: row 0 holds the header fields and row 1 holds label-value pairs, nine pairs in all.
TMultiStringArray OccurrenceDetail() {
    return {{"", "Central de Monitoramento São João", "Detalhe da ocorrência", "Quorvex - Sistema de Segurança Digital",
             "Página", "Câmeras", "Portaria - Entrada principal; Pátio - Estacionamento", "Data: 12/12/2026 14:30"},
            {"Número", "41", "Data da ocorrência", "11/12/2026 22:10", "Data do cadastro", "12/12/2026 08:00",
             "Tipo de ocorrência", "2 - Intrusão", "Operador", "3 - Joana Dória", "Autor", "3 - Joana Dória",
             "Ocorrência", "Portão lateral encontrado aberto durante a ronda.", "Providências",
             "Portão trancado e supervisor avisado.", "Setor", "Bloco B"}};
}

// Request data in the same pair layout; row 1 also holds pairs of two empty strings and captions
// whose paired value is empty.
TMultiStringArray Request() {
    return {{"", "Central de Monitoramento São João", "Visualização do chamado n: 5",
             "Quorvex - Sistema de Segurança Digital", "Página", "Data: 12/12/2026 14:30"},
            {"Número", "5", "Data", "10/12/2026 09:12", "Operador", "3 - Joana Dória", "Tipo", "1 - Câmera sem imagem",
             "Problema", "Câmera 12 sem imagem", "", "", "Reserva do chamado", "", "Reservado por", "4 - Tião Técnico",
             "", "", "Solução do chamado", "", "Providências", "Conector trocado."}};
}

// Chart data has only the header row, nine fields.
TMultiStringArray Chart() {
    return {{"Ocorrências por tipo", "Central de Monitoramento São João", "Quorvex - Sistema de Segurança Digital",
             "Total: 17", "Página", "", "", "Período", "01/12/2026 a 12/12/2026"}};
}

// ru_maxrss is the peak of the whole process so far, in kilobytes on Linux, so dividing by 1024
// gives MiB; a benchmark that runs after a heavier one reports at least that one's peak.
void ReportPeakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["PeakRSS_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The data is built once outside the timed loop, so only RenderReport is measured; DoNotOptimize
// keeps its result from being dropped.
void BM_OccurrenceList50(benchmark::State& state) {
    const TMultiStringArray data = OccurrenceList(50);
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderReport(TReportKind::OccurrenceList, data));
    ReportPeakMemory(state);
}
BENCHMARK(BM_OccurrenceList50)->Unit(benchmark::kMillisecond);

void BM_OccurrenceDetail(benchmark::State& state) {
    const TMultiStringArray data = OccurrenceDetail();
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderReport(TReportKind::OccurrenceDetail, data));
    ReportPeakMemory(state);
}
BENCHMARK(BM_OccurrenceDetail)->Unit(benchmark::kMillisecond);

// Writes five PDFs named after their kind into a folder that must already exist; the long request
// appends a remarks value of 2500 numbered words (28 893 characters), followed by one more
// label-value pair.
void WriteSamples(const std::string& folder) {
    TMultiStringArray longRequest = Request();
    std::string remarks;
    for (int word = 1; word <= 2500; ++word)
        remarks += "palavra" + std::to_string(word) + " ";
    longRequest[1].insert(longRequest[1].end(), {"Observações", remarks, "Depois", "fim"});
    const std::pair<const char*, std::pair<TReportKind, TMultiStringArray>> samples[] = {
        {"chart", {TReportKind::Chart, Chart()}},
        {"occurrence-detail", {TReportKind::OccurrenceDetail, OccurrenceDetail()}},
        {"occurrence-list", {TReportKind::OccurrenceList, OccurrenceList(12)}},
        {"request", {TReportKind::Request, Request()}},
        {"request-long", {TReportKind::Request, longRequest}},
    };
    for (const auto& [name, report] : samples)
        std::ofstream(folder + "/" + name + ".pdf", std::ios::binary) << RenderReport(report.first, report.second);
}

}  // namespace

// The samples are written before benchmark::Initialize; because ReportUnrecognizedArguments is not
// called, the --samples argument left in argv does not stop the run, and each --samples argument
// writes its own set.
int main(int argc, char** argv) {
    constexpr const char* kSamples = "--samples=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kSamples, std::strlen(kSamples)) == 0)
            WriteSamples(argv[i] + std::strlen(kSamples));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
