/*
 * Parses the pageforge command line and runs one mode. It can render a database query through the
 * template processor into a page, import a stats CSV into a table, register or unregister the
 * library, or print usage. Parse turns the arguments into Options and enforces a single mode and
 * the arguments that mode needs; RunPageforgeCommand then dispatches on the mode. Usage errors
 * print their message followed by the usage text, other exceptions print only their message, and
 * both give exit code 1.
 */
#include "pageforge/pageforge_cli.h"

#include <cstdlib>
#include <ostream>

#include "pageforge/pageforge_client.h"
#include "pageforge/unitSqliteRecordset.h"
#include "platform/text.h"

namespace rp::pageforge {

const char* const kCommandUsage =
    "usage: pageforge --render --db FILE (--sql TEXT | --table TABLE) --template FILE --out FILE\n"
    "                 [--time-limit SECONDS] [--memory-limit MIB]\n"
    "       pageforge --import-stats CSV --db FILE [--table TABLE]\n"
    "       pageforge --register | --unregister\n"
    "       pageforge --help | --version\n"
    "\n"
    "Renders stats pages from HTML templates (pageforge.so does the work: beside this program, or\n"
    "installed, in the suite's library folder lib/rallypoint/).\n"
    "  --render          run the query (or every row of the table) through the template into --out;\n"
    "                    the page is written whole, so a failed render leaves the old page\n"
    "  --import-stats    load the score processor's _stats.csv into TABLE (default \"stats\"),\n"
    "                    replacing it; the database is created when missing\n"
    "  --time-limit      seconds a render may take (default 10)\n"
    "  --memory-limit    MiB the script and the page may use together (default 256)\n"
    "  --register        write the template processor's class registration\n"
    "  --unregister      remove it\n"
    "Errors go to stderr as \"file(line): message\"; the exit code is then 1.\n";

namespace {

// Once Parse returns, mode holds help, render, import, register or unregister. haveSql and
// haveTable record whether the option was given at all, since an empty value is accepted.
struct Options {
  std::string mode;
  std::string db, sql, table, templateFile, outFile, csv;
  bool haveSql = false, haveTable = false;
  double timeLimit = 10;
  double memoryLimitMiB = 256;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

double PositiveNumber(const std::string& option, const std::string& text) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // Rejects empty text, trailing characters ("5s"), zero and negatives; !(v > 0) also rejects NaN.
  // "0.5" gives 0.5.
  if (text.empty() || *end != '\0' || !(v > 0)) throw UsageError(option + " needs a positive number, not \"" + text + "\"");
  return v;
}

Options Parse(const std::vector<std::string>& args) {
  Options o;
  auto setMode = [&](const std::string& m) {
    // Repeating the same mode is allowed; a second, different mode is a usage error.
    if (!o.mode.empty() && o.mode != m) throw UsageError("choose one of --render, --import-stats, --register, --unregister");
    o.mode = m;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next argument as this option's value by advancing i, so the loop skips it. An
    // option in last place has no value and is a usage error.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") setMode("help");
    else if (a == "--render") setMode("render");
    else if (a == "--import-stats") setMode("import"), o.csv = value();
    else if (a == "--register") setMode("register");
    else if (a == "--unregister") setMode("unregister");
    else if (a == "--db") o.db = value();
    else if (a == "--sql") o.sql = value(), o.haveSql = true;
    else if (a == "--table") o.table = value(), o.haveTable = true;
    else if (a == "--template") o.templateFile = value();
    else if (a == "--out") o.outFile = value();
    else if (a == "--time-limit") o.timeLimit = PositiveNumber(a, value());
    else if (a == "--memory-limit") o.memoryLimitMiB = PositiveNumber(a, value());
    else throw UsageError("unknown argument \"" + a + "\"");
  }
  if (o.mode.empty()) throw UsageError("nothing to do");
  if (o.mode == "render") {
    if (o.db.empty() || o.templateFile.empty() || o.outFile.empty()) throw UsageError("--render needs --db, --template and --out");
    // Exactly one of --sql and --table is required; setting both or neither makes the two flags
    // equal.
    if (o.haveSql == o.haveTable) throw UsageError("--render needs either --sql or --table");
  }
  if (o.mode == "import" && o.db.empty()) throw UsageError("--import-stats needs --db");
  return o;
}

int Render(const Options& o, std::ostream& out, std::ostream& err) {
  TSqliteDatabase db(o.db);
  // With --table, every row is read through select * over the quoted table name.
  SqliteRecordset data(db, o.haveSql ? o.sql : "select * from " + QuoteSqlIdentifier(o.table));
  TTemplateProcessorPtr processor = CreateTemplateProcessorFrom(DefaultLibraryPath());
  TProcessOptions options;
  options.TimeLimitSeconds = o.timeLimit;
  // MiB to bytes: the default 256 gives 268435456.
  options.MemoryLimitBytes = static_cast<uint64_t>(o.memoryLimitMiB * 1024 * 1024);
  HRESULT hr = processor->ProcessTemplateEx(&data, o.templateFile.c_str(), o.outFile.c_str(), options);
  // Unknown tags are reported on err whether or not the render succeeded.
  for (const std::string& tag : processor->UnknownTags()) err << "pageforge: unknown tag " << tag << "\n";
  if (!Succeeded(hr)) {
    err << processor->ErrorMessage() << "\n";
    return 1;
  }
  // The count is the recordset's row count, e.g. "stats.htm: 3 rows".
  out << o.outFile << ": " << data.Table()->RowCount() << " rows\n";
  return 0;
}

}  // namespace

int RunPageforgeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    Options o = Parse(args);
    if (o.mode == "help") {
      out << kCommandUsage;
      return 0;
    }
    if (o.mode == "render") return Render(o, out, err);
    if (o.mode == "import") {
      // Without --table the import goes into stats.
      std::string table = o.haveTable ? o.table : "stats";
      size_t rows = ImportStatsCsv(o.csv, o.db, table);
      out << o.db << ": " << rows << " rows imported into " << table << "\n";
      return 0;
    }
    if (o.mode == "register") {
      RegisterLibrary(DefaultLibraryPath());
      out << "registered " << DefaultLibraryPath() << "\n";
      return 0;
    }
    // Only unregister reaches this point, since every other mode returned above.
    UnregisterLibrary(DefaultLibraryPath());
    out << "unregistered " << DefaultLibraryPath() << "\n";
    return 0;
  } catch (const UsageError& e) {
    err << "pageforge: " << e.what() << "\n" << kCommandUsage;
    return 1;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
}

}  // namespace rp::pageforge
