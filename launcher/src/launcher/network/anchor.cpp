// SPDX-License-Identifier: GPL-3.0-or-later
// Placeholder until the layer has its first source file; delete it then.
