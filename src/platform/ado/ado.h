// The ADO stand-in in one include: components, connection, datasets, definitions.
#pragma once

#include "platform/ado/command.h"
#include "platform/ado/component.h"
#include "platform/ado/connection.h"
#include "platform/ado/data_set.h"
#include "platform/ado/field_defs.h"
