// The connection of the ADO stand-in: opens a Jet file named by an OLE DB connection string,
// lists its tables, runs the one text command the system issues, and keeps its datasets.
//
// The file is opened through the process's shared registry (platform/engine), so what the DAO
// objects change is seen here at once. Changes stay in the page cache until Close writes them to
// the file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jet/database.h"
#include "platform/ado/component.h"

namespace ado {

class CustomADODataSet;

// The key/value pairs of a connection string ("Provider=...;Data Source=...").
struct ConnectionOptions {
  std::string provider;    // empty when the string names none
  std::string dataSource;  // empty when the string names none
  std::string mode;
};

// Keys are matched without regard to letter case; blanks around keys and values are dropped;
// a value may be quoted with " or ' (a doubled quote inside stands for one); of a key given
// twice the last value counts. Throws EDatabaseError on an unterminated quote.
ConnectionOptions parseConnectionString(const std::string& text);

// The only provider this platform has.
inline constexpr const char* kJetProvider = "Microsoft.Jet.OLEDB.4.0";

class Connection : public Component {
 public:
  explicit Connection(Component* owner = nullptr);
  ~Connection() override;  // closes the datasets and flushes, errors ignored

  virtual std::string ConnectionString() const;
  // Refused on an open connection at run time (CheckInactive).
  virtual void setConnectionString(const std::string& text);

  bool Connected() const { return database_ != nullptr; }
  void setConnected(bool on);
  // Opens the file the connection string names. Nothing happens when already open.
  void Open();
  // Closes the connection's open datasets, writes every change to the file and lets it go. As
  // with Jet, the changes are in the file for every reader, and on their way to the disk, but
  // not synced: whoever needs them to survive a crash syncs the file. Closed already: nothing
  // happens. A failed write still closes the connection, then raises EDatabaseError.
  void Close();

  bool LoginPrompt = true;
  std::string Mode, Provider;  // kept as the layout sets them; Provider is the fallback when
                               // the connection string names no provider

  // The names of the file's user tables and saved select queries; with `systemTables` also the
  // system tables. Sorted as the provider's schema lists them: by kind (system tables, tables,
  // views), then by name without regard to letter case. Linked tables are never listed.
  void GetTableNames(std::vector<std::string>& list, bool systemTables = false);

  // Runs a text command. Only "DELETE FROM name" and "DELETE FROM [name]" are understood; the
  // table must exist and every row of it is deleted. Anything else: EDatabaseError, nothing done.
  void Execute(const std::string& commandText);

  // Open at design time: closes; open at run time: "Cannot perform this operation on an open
  // database".
  void CheckInactive();

  // The open file; nullptr while closed.
  std::shared_ptr<jet::Database> database() const { return database_; }

  // Datasets that run on this connection; Close closes them.
  void RegisterClient(CustomADODataSet* dataSet);
  void UnRegisterClient(CustomADODataSet* dataSet);
  const std::vector<CustomADODataSet*>& clients() const { return clients_; }

 private:
  std::string connectionString_;
  std::shared_ptr<jet::Database> database_;
  std::vector<CustomADODataSet*> clients_;
};

}  // namespace ado
