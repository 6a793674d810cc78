#pragma once

// Puts every page the console has into the home shell's page table.
void registerHomePages();
