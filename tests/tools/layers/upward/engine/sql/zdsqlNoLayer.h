// A source of the SQL engine outside its layers: the check refuses it.
#pragma once
