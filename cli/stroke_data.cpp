#include "cli/stroke_data.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "cli/stroke_parser.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr int kIndexSearchDepth = 4;  // folders above a log searched for its index
constexpr std::string_view kNonGestureNote = "non-gesture";  // `note` of a non-gesture row

using Row = std::vector<std::string_view>;

// The fields of one tab-separated line.
Row SplitTabs(std::string_view line)
{
    Row fields;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

// Calls `onLine(number, line)` for every line of `text`, CR and a leading BOM removed.
template <typename F>
void ForEachLine(std::string_view text, F onLine)
{
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    size_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        onLine(++number, line);
    }
}

// The column positions of a table's header line.
struct Columns {
    std::optional<size_t> sample, subject, input, expected, note, points, file;
    size_t count = 0;

    explicit Columns(std::string_view header)
    {
        const Row names = SplitTabs(header);
        count = names.size();
        for (size_t i = 0; i < names.size(); ++i) {
            std::optional<size_t>* column = names[i] == "sample"     ? &sample
                                            : names[i] == "subject"  ? &subject
                                            : names[i] == "input"    ? &input
                                            : names[i] == "expected" ? &expected
                                            : names[i] == "note"     ? &note
                                            : names[i] == "points"   ? &points
                                            : names[i] == "file"     ? &file
                                                                     : nullptr;
            if (column && !*column)
                *column = i;
        }
    }
    bool IsStrokeTable() const { return points && expected; }
    bool IsIndex() const { return !points && file && expected; }
};

std::string_view Field(const Row& row, const std::optional<size_t>& column)
{
    return column ? row[*column] : std::string_view();
}

std::string FirstLine(std::string_view text)
{
    std::string header;
    ForEachLine(text, [&](size_t number, std::string_view line) {
        if (number == 1)
            header = line;
    });
    return header;
}

bool ReadWholeFile(const fs::path& path, std::string& text, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        error = "read error";
        return false;
    }
    text = std::move(buffer).str();
    return true;
}

std::string DatasetName(const fs::path& table)
{
    const std::string name =
        fs::absolute(table).lexically_normal().parent_path().filename().string();
    return name.empty() ? table.string() : name;
}

// Checks `row` of a table (line `number` of `file`) and finds its gesture. Returns false
// when the row is malformed or names no gesture (recorded as a problem) or is left out
// (counted as excluded).
bool ReadLabel(const Row& row, const Columns& columns, const std::string& file, size_t number,
               GestureId& id, CStrokeData& data)
{
    if (row.size() != columns.count) {
        data.problems.push_back({file, number,
                                 "expected " + std::to_string(columns.count) +
                                     " tab-separated fields, found " + std::to_string(row.size())});
        return false;
    }
    const std::string name(Field(row, columns.expected));
    if (name.empty()) {
        ++data.excluded;
        return false;
    }
    id = FindGesture(name);
    if (id < 0) {
        data.problems.push_back({file, number, "unknown gesture \"" + name + "\""});
        return false;
    }
    return true;
}

// Reads the log of one index row into `stroke`; records a problem and returns false if it
// cannot be read.
bool ReadLog(const fs::path& log, const std::string& indexFile, size_t indexLine,
             CLabelledStroke& stroke, CStrokeData& data)
{
    std::string text, error;
    if (!ReadWholeFile(log, text, error)) {
        data.problems.push_back({indexFile, indexLine, "'" + log.string() + "': " + error});
        return false;
    }
    size_t errorLine = 0;
    if (!ParseGestureLog(text, stroke.points, error, errorLine)) {
        data.problems.push_back({log.string(), errorLine, error});
        return false;
    }
    stroke.file = log.string();
    stroke.line = 0;
    return true;
}

// Reads an index and the logs it lists; with `only`, just the row naming that log.
void ParseIndex(std::string_view text, const fs::path& indexPath, CStrokeData& data,
                const std::optional<fs::path>& only = std::nullopt)
{
    const std::string file = indexPath.string();
    const std::string dataset = DatasetName(indexPath);
    const fs::path folder = indexPath.parent_path();
    std::optional<Columns> columns;
    bool found = false;
    ForEachLine(text, [&](size_t number, std::string_view line) {
        if (!columns) {
            columns.emplace(line);
            return;
        }
        if (line.empty())
            return;
        const Row row = SplitTabs(line);
        if (only) {
            if (row.size() != columns->count ||
                fs::weakly_canonical(folder / std::string(Field(row, columns->file))) != *only)
                return;
            found = true;
        }
        CLabelledStroke stroke;
        if (!ReadLabel(row, *columns, file, number, stroke.expected, data))
            return;
        const std::string sample(Field(row, columns->file));
        if (sample.empty()) {
            data.problems.push_back({file, number, "empty file name"});
            return;
        }
        const fs::path log = folder / sample;
        stroke.dataset = dataset;
        stroke.sample = sample;
        stroke.part = fs::path(sample).parent_path().parent_path().filename().string();
        stroke.subject = Field(row, columns->subject);
        if (ReadLog(log, file, number, stroke, data))
            data.strokes.push_back(std::move(stroke));
    });
    if (only && !found)
        data.problems.push_back({only->string(), 0, "not listed in '" + file + "'"});
}

// The header of `path` when it is a .tsv file, or nothing.
std::optional<Columns> TableColumns(const fs::path& path, std::string& text, std::string& error)
{
    if (!ReadWholeFile(path, text, error))
        return std::nullopt;
    return Columns(FirstLine(text));
}

// A log named on its own: labelled from the nearest index above it.
void ReadSingleLog(const fs::path& log, CStrokeData& data)
{
    const fs::path target = fs::weakly_canonical(log);
    fs::path folder = target.parent_path();
    for (int depth = 0; depth < kIndexSearchDepth && !folder.empty(); ++depth) {
        std::vector<fs::path> tables;
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file() && entry.path().extension() == ".tsv")
                tables.push_back(entry.path());
        std::sort(tables.begin(), tables.end());
        for (const fs::path& table : tables) {
            std::string text, error;
            const std::optional<Columns> columns = TableColumns(table, text, error);
            if (columns && columns->IsIndex()) {
                ParseIndex(text, table, data, target);
                return;
            }
        }
        if (folder == folder.parent_path())
            break;
        folder = folder.parent_path();
    }
    data.problems.push_back({log.string(), 0, "no index (.tsv with file and expected columns) "
                                              "found in the folders above it"});
}

// Reads a .tsv file; `named` says whether the user named it (an unrecognised table is then
// a problem rather than a note to skip).
void ReadTable(const fs::path& path, bool named, CStrokeData& data)
{
    std::string text, error;
    const std::optional<Columns> columns = TableColumns(path, text, error);
    if (!columns) {
        data.problems.push_back({path.string(), 0, error});
    } else if (columns->IsStrokeTable()) {
        ParseStrokeTable(text, path.string(), DatasetName(path), data);
    } else if (columns->IsIndex()) {
        ParseIndex(text, path, data);
    } else if (named) {
        data.problems.push_back({path.string(), 1,
                                 "not a stroke table (no points and expected columns) nor an "
                                 "index (no file and expected columns)"});
    }
}

// Collects the .tsv files under `folder`, in sorted order. A folder that cannot be listed
// (no permission, an I/O error) is a problem of its own and skipped as a whole, whatever
// order the entries came in; its siblings and their folders are still searched. Links to
// folders are not followed (no loops).
void FindTables(const fs::path& folder, std::vector<fs::path>& tables, CStrokeData& data)
{
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    if (ec) {
        data.problems.push_back({folder.string(), 0, "cannot list this folder, skipped: " +
                                                         ec.message()});
        return;
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::directory_entry& entry : entries) {
        if (entry.is_directory(ec) && !entry.is_symlink(ec))
            FindTables(entry.path(), tables, data);
        else if (entry.is_regular_file(ec) && entry.path().extension() == ".tsv")
            tables.push_back(entry.path());
    }
}

bool ParseInteger(QStringView text, int32_t& value)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    value = v;
    return ok;
}

// ---- A fast scan of the plain logs ----
// Most logs are the same few shapes of plain ASCII XML. CLogScan reads exactly those: an
// optional byte order mark, an optional declaration of version 1.0 (UTF-8, standalone), one
// <Gesture ...> root holding only blanks and <Point .../> elements, and attribute values of
// printable ASCII without '&', '<' or quotes. X and Y must be decimal int32 values ("-"
// and digits) and NumPts, when given, digits that agree with the count. Anything else (a
// comment, an entity, another element, a duplicate attribute, a byte above 0x7F, any
// error) makes it give up, and the XML reader parses the log from the start, so its results
// and its errors are the only ones callers see.
class CLogScan {
public:
    explicit CLogScan(std::string_view text) : m_text(text) {}

    // The points of a plain, valid log; false when it is not one (`points` is then unspecified).
    bool Scan(PointVector& points)
    {
        points.clear();
        if (m_text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
            m_at = kByteOrderMark.size();
        if (Take("<?xml ")) {
            const size_t end = m_text.find("?>", m_at);
            if (end == std::string_view::npos || !PlainDeclaration(m_text.substr(m_at, end - m_at)))
                return false;
            m_at = end + 2;
        }
        SkipBlanks();
        if (!Take("<Gesture") || !Attributes() || !Take(">"))
            return false;
        std::string_view numPts;
        if (Find("NumPts", numPts) && !Digits(numPts))
            return false;
        const size_t declared = numPts.empty() ? 0 : Count(numPts);
        size_t count = 0;
        for (;;) {
            SkipBlanks();
            if (Take("</Gesture>"))
                break;
            if (!Take("<Point") || !Attributes() || !Take("/>"))
                return false;
            std::string_view x, y;
            CPoint p;
            if (!Find("X", x) || !Find("Y", y) || !Coordinate(x, p.x) || !Coordinate(y, p.y))
                return false;
            AddDistinctPoint(points, p);
            ++count;
        }
        SkipBlanks();
        return m_at == m_text.size() && (numPts.empty() || declared == count);
    }

private:
    static constexpr size_t kMaxAttributes = 16;
    static constexpr size_t kMaxCountDigits = 18;

    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool IsNameChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    }
    // version="1.0", then optionally encoding="utf-8" and standalone="yes" or "no".
    static bool PlainDeclaration(std::string_view d)
    {
        auto take = [&d](std::string_view what) {
            const bool here = d.substr(0, what.size()) == what;
            if (here)
                d.remove_prefix(what.size());
            return here;
        };
        if (!take("version=\"1.0\""))
            return false;
        take(" encoding=\"utf-8\"") || take(" encoding=\"UTF-8\"");
        take(" standalone=\"yes\"") || take(" standalone=\"no\"");
        return d.empty() || d == " ";
    }
    static bool Digits(std::string_view v)
    {
        return !v.empty() && v.size() <= kMaxCountDigits &&
               std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    static size_t Count(std::string_view digits)
    {
        size_t n = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), n);
        return n;
    }
    static bool Coordinate(std::string_view v, int32_t& value)
    {
        const std::string_view digits = !v.empty() && v.front() == '-' ? v.substr(1) : v;
        if (!Digits(digits))
            return false;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
        return ec == std::errc() && end == v.data() + v.size();
    }

    bool Take(std::string_view what)
    {
        if (m_text.substr(m_at, what.size()) != what)
            return false;
        m_at += what.size();
        return true;
    }
    void SkipBlanks()
    {
        while (m_at < m_text.size() && IsBlank(m_text[m_at]))
            ++m_at;
    }
    // Blank-separated name="value" pairs up to the tag's end, which is left to read.
    bool Attributes()
    {
        m_count = 0;
        for (;;) {
            const size_t before = m_at;
            SkipBlanks();
            if (m_at == m_text.size())
                return false;
            if (m_text[m_at] == '>' || m_text[m_at] == '/')
                return true;
            if (m_at == before || m_count == kMaxAttributes)
                return false;  // attributes need blanks between them
            const size_t name = m_at;
            while (m_at < m_text.size() && IsNameChar(m_text[m_at]))
                ++m_at;
            if (m_at == name || (m_text[name] >= '0' && m_text[name] <= '9') || !Take("=\""))
                return false;
            const size_t value = m_at;
            while (m_at < m_text.size() && m_text[m_at] >= 0x20 && m_text[m_at] < 0x7f &&
                   m_text[m_at] != '"' && m_text[m_at] != '&' && m_text[m_at] != '<')
                ++m_at;
            if (!Take("\""))
                return false;
            const std::string_view n = m_text.substr(name, value - 2 - name);
            for (size_t i = 0; i < m_count; ++i)
                if (m_names[i] == n)
                    return false;  // a duplicate: the XML reader's error
            m_names[m_count] = n;
            m_values[m_count++] = m_text.substr(value, m_at - 1 - value);
        }
    }
    // The value of the current tag's attribute `name`.
    bool Find(std::string_view name, std::string_view& value) const
    {
        for (size_t i = 0; i < m_count; ++i) {
            if (m_names[i] == name) {
                value = m_values[i];
                return true;
            }
        }
        return false;
    }

    std::string_view m_text;
    size_t m_at = 0;
    std::string_view m_names[kMaxAttributes];
    std::string_view m_values[kMaxAttributes];
    size_t m_count = 0;
};

}  // namespace

void ParseStrokeTable(std::string_view text, const std::string& file, const std::string& dataset,
                      CStrokeData& data)
{
    std::optional<Columns> columns;
    std::string error;
    ForEachLine(text, [&](size_t number, std::string_view line) {
        if (!columns) {
            columns.emplace(line);
            return;
        }
        if (line.empty())
            return;
        const Row row = SplitTabs(line);
        CLabelledStroke stroke;
        const size_t excludedBefore = data.excluded;
        if (!ReadLabel(row, *columns, file, number, stroke.expected, data)) {
            // a left-out row may be a stroke that is no gesture at all
            if (data.excluded == excludedBefore || Field(row, columns->note) != kNonGestureNote)
                return;
            stroke.expected = -1;
        }
        if (!ParseStrokeLine(Field(row, columns->points), stroke.points, error)) {
            data.problems.push_back({file, number, error});
            return;
        }
        stroke.dataset = dataset;
        stroke.sample = Field(row, columns->sample);
        const size_t slash = stroke.sample.find('/');
        stroke.part = slash == std::string::npos ? std::string() : stroke.sample.substr(0, slash);
        stroke.subject = Field(row, columns->subject);
        stroke.input = Field(row, columns->input);
        stroke.file = file;
        stroke.line = number;
        (stroke.expected < 0 ? data.nonGestures : data.strokes).push_back(std::move(stroke));
    });
    if (!columns)
        data.problems.push_back({file, 0, "empty file"});
}

bool ParseGestureLog(std::string_view text, PointVector& points, std::string& error,
                     size_t& errorLine)
{
    if (CLogScan(text).Scan(points))
        return true;
    return ParseGestureLogReference(text, points, error, errorLine);
}

bool ParseGestureLogReference(std::string_view text, PointVector& points, std::string& error,
                              size_t& errorLine)
{
    points.clear();
    QXmlStreamReader xml(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
    long declared = -1;
    bool inGesture = false;
    size_t count = 0;
    size_t gestureLine = 0;
    auto fail = [&](const std::string& why, size_t line = 0) {
        error = why;
        errorLine = line ? line : static_cast<size_t>(xml.lineNumber());
        return false;
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"Gesture") {
            if (inGesture)
                return fail("nested <Gesture>");
            inGesture = true;
            gestureLine = static_cast<size_t>(xml.lineNumber());
            const QXmlStreamAttributes attributes = xml.attributes();
            if (attributes.hasAttribute(QLatin1StringView("NumPts"))) {
                bool ok = false;
                declared = attributes.value(QLatin1StringView("NumPts")).toLong(&ok);
                if (!ok || declared < 0)
                    return fail("NumPts is not a count");
            }
        } else if (xml.isStartElement() && xml.name() == u"Point") {
            if (!inGesture)
                return fail("<Point> outside <Gesture>");
            CPoint p;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (!ParseInteger(attributes.value(QLatin1StringView("X")), p.x) ||
                !ParseInteger(attributes.value(QLatin1StringView("Y")), p.y))
                return fail("<Point> without integer X and Y");
            AddDistinctPoint(points, p);
            ++count;
        }
    }
    if (xml.hasError())
        return fail("malformed XML: " + xml.errorString().toStdString());
    if (!inGesture)
        return fail("no <Gesture> element");
    if (declared >= 0 && static_cast<size_t>(declared) != count)
        return fail("NumPts says " + std::to_string(declared) + " points, the file holds " +
                    std::to_string(count), gestureLine);
    return true;
}

void ReadStrokeData(const fs::path& path, CStrokeData& data)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        data.problems.push_back({path.string(), 0, "no such file or folder"});
        return;
    }
    if (!fs::is_directory(status)) {
        if (path.extension() == ".xml")
            ReadSingleLog(path, data);
        else
            ReadTable(path, true, data);
        return;
    }
    std::vector<fs::path> tables;
    FindTables(path, tables, data);
    std::sort(tables.begin(), tables.end());
    for (const fs::path& table : tables)
        ReadTable(table, false, data);
}
