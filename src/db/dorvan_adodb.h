// Unit DorvanADODB: the database access layer of the patch.
//
// TDorvanADOBase is the connection: the platform's ADO connection with a DAO engine, workspace
// and database for the same file. TDorvanADOTable is the table dataset with the operations that
// empty a table and change its structure through DAO. FieldTypeToDaoType and DaoFieldSize turn
// the platform's field definitions into DAO's type codes and sizes.
#pragma once

#include "db/dao_field_types.h"
#include "db/dorvan_ado_base.h"
#include "db/dorvan_ado_table.h"
