#pragma once
// The certificate adapter lives beside the other adapters of this folder
// under its original header.

#include "draxelnetutils/netutils/HttpCertAdapter.h"
