// A query naming a statement class: queries ask the node base instead,
// and the layering check refuses it.
#pragma once

#include "engine/sql/statements/zdsqlDML.h"
