/*
 * Ids 2000 to 2015 fill one sixteen-string resource block; 4000 lies in another.
 */
#pragma once

#define IDS_TEST_FIRST     2000
#define IDS_TEST_EMPTY     2005
#define IDS_TEST_MISSING   2007
#define IDS_TEST_KANA      2014
#define IDS_TEST_LAST      2015
#define IDS_TEST_NO_BLOCK  4000
#define IDD_TEST_ROUTING   900
