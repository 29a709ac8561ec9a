#include "batch/batch.hpp"

#include <filesystem>
#include <ostream>

#include "batch/design_run.hpp"
#include "batch/options.hpp"
#include "batch/report.hpp"
#include "platform/drive.hpp"

namespace koru {
namespace {

constexpr int refused_status = 1;
constexpr int usage_status = 2;
constexpr int fatal_status = 255;

}  // namespace

int run_design_command(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    ParsedRequest parsed = parse_design_command(arguments);
    if (!parsed.request) {
        out << parsed.output;
        if (!parsed.error.empty()) err << "koru: " << parsed.error << " (koru design --help lists the options)\n";
        return parsed.status;
    }
    const DesignRequest& request = *parsed.request;
    const bool json = request.format == ReportFormat::json;

    if (request.drive_c) {
        std::error_code ec;
        if (!std::filesystem::is_directory(*request.drive_c, ec)) {
            err << "koru: --drive-c: " << *request.drive_c << " is not a directory\n";
            return usage_status;
        }
        set_drive_c(*request.drive_c);
    }

    DesignOutcome outcome = run_design(request);
    if (outcome.refusal) {
        err << "koru: " << outcome.refusal->option << ": " << outcome.refusal->message << '\n';
        if (json) out << json_error(&outcome.refusal->option, outcome.refusal->message).dump(2) << '\n';
        return refused_status;
    }
    if (outcome.fatal) {
        err << "koru: " << outcome.fatal->message << '\n';
        if (json) out << json_error(nullptr, outcome.fatal->message).dump(2) << '\n';
        return fatal_status;
    }
    if (json) out << json_report(*outcome.report).dump(2) << '\n';
    else out << text_report(*outcome.report);
    return 0;
}

}  // namespace koru
