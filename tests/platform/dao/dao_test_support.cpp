#include "dao_test_support.h"

#include <array>
#include <cstdio>
#include <fstream>

#include "jet/coding.h"
#include "jet/header.h"
#include "platform/automation/error.h"

namespace daotest {

std::filesystem::path newDatabase(const std::string& folder) {
  auto path = testsupport::scratchDir(folder) / "kino.mdb";
  jet::Database::create(path.string());
  return path;
}

std::filesystem::path filmsDatabase(const std::string& folder) {
  auto path = newDatabase(folder);
  auto column = [](const char* name, jet::ColumnType type, uint16_t length = 0) {
    jet::ColumnSpec c;
    c.name = name;
    c.type = type;
    c.length = length;
    c.allowZeroLength = type == jet::ColumnType::kText || type == jet::ColumnType::kMemo;
    return c;
  };
  jet::TableSpec films;
  films.name = "FILMY";
  films.columns = {
      column("FILM_ID", jet::ColumnType::kLong),      column("T_ORG", jet::ColumnType::kText, 100),
      column("T_PL", jet::ColumnType::kText, 100),    column("KRAJ", jet::ColumnType::kText, 50),
      column("ROK_PROD", jet::ColumnType::kLong),     column("OBEJRZAN", jet::ColumnType::kBoolean),
      column("UWAGI", jet::ColumnType::kText, 254),   column("SER_ID", jet::ColumnType::kLong),
      column("T_ORG_S", jet::ColumnType::kText, 150), column("VideoDVD", jet::ColumnType::kMemo),
      column("ID_CD", jet::ColumnType::kLong)};
  films.columns[0].autoNumber = true;
  auto index = [](const char* name, const char* key, bool primary) {
    jet::IndexSpec ix;
    ix.name = name;
    ix.columns = {{key, true}};
    ix.primary = primary;
    return ix;
  };
  films.indexes = {index("PrimaryKey", "FILM_ID", true), index("T_ORG", "T_ORG", false),
                   index("SER_ID", "SER_ID", false), index("T_ORG_S", "T_ORG_S", false)};

  jet::Database db = jet::Database::open(path.string(), jet::OpenMode::kReadWrite);
  db.createTable(films);
  jet::TableWriter writer = db.openTable("FILMY");
  const char* countries[] = {"Polska", "Francja", "Czechy"};
  std::vector<jet::RowId> rows;
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    rows.push_back(writer.insert({
        jet::Value::null(),
        jet::Value::text("Film " + n),
        jet::Value::text("Tytuł " + n),
        jet::Value::text(countries[i % 3]),
        jet::Value(int32_t(1990 + i % 7)),
        jet::Value(i % 2 == 0),
        i % 4 == 0 ? jet::Value::null() : jet::Value::text("uwagi " + n),
        i % 3 == 0 ? jet::Value::null() : jet::Value(int32_t(i % 5)),
        jet::Value::text(""),
        jet::Value::text(std::string(i % 5 == 0 ? 3000 : 20, char('a' + i % 26))),
        jet::Value(int32_t(i)),
    }));
  }
  writer.finish();
  jet::TableWriter remover = db.openTable("FILMY");
  remover.remove(rows[4]);
  remover.remove(rows[17]);
  remover.finish();
  db.flush();
  return path;
}

std::shared_ptr<dao::Database> open(const std::filesystem::path& path, bool readOnly) {
  auto engine = dao::makeEngine("3.6");
  auto workspace = engine->CreateWorkspace("DaoWorkspace", "Admin", "", dao::dbUseJet);
  return workspace->OpenDatabase(path.string(), false, readOnly, kConnect);
}

std::optional<int32_t> errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const automation::Error& e) {
    return e.number();
  }
  return std::nullopt;
}

void setPassword(const std::filesystem::path& path) {
  namespace p0 = jet::page0;
  std::array<uint8_t, 4096> page{};
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.read(reinterpret_cast<char*>(page.data()), page.size());
  auto masked = std::span(page).subspan(p0::kMaskedOffset, jet::kHeaderMaskedLength);
  jet::rc4Apply(p0::kMaskKey, masked);
  // The password's UTF-16 code units, masked a second time with the creation date's whole days.
  uint8_t dateMask[4];
  jet::encodeU32(dateMask, uint32_t(int32_t(jet::decodeDouble(&page[p0::kCreationDateOffset]))));
  const std::u16string password = u"kino";
  for (size_t i = 0; i < p0::kPasswordLength; ++i) {
    uint8_t byte = 0;
    if (i / 2 < password.size()) byte = uint8_t(password[i / 2] >> (8 * (i % 2)));
    page[p0::kPasswordOffset + i] = uint8_t(byte ^ dateMask[i % 4]);
  }
  jet::rc4Apply(p0::kMaskKey, masked);
  file.seekp(0);
  file.write(reinterpret_cast<const char*>(page.data()), page.size());
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
      out.append(buffer.data(), n);
    ::pclose(pipe);
  }
  return out;
}

bool haveMdbTools() {
  return std::filesystem::exists("/usr/bin/mdb-schema") &&
         std::filesystem::exists("/usr/bin/mdb-prop");
}

}  // namespace daotest
