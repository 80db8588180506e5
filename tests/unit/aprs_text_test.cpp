/*
 * Checks the text side of APRS: degrees to degree-and-minute fields, positions and objects to
 * report text, and beacon lines to a parsed beacon or an error. The report tests build on the
 * coordinate format, and one parsed beacon is fed back through PositionReportText, so the parser's
 * defaults are checked in the form of a report. A parsed result may hold no beacon, so the tests
 * make sure of it before they read through it.
 */
#include "aprs/aprs_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

TEST(AprsText, Coordinates) {
  struct Case {
    double degrees;
    const char* latitude;
    const char* longitude;
  } const cases[] = {
      {49.058333, "4903.50N", "04903.50E"},
      {-72.029167, "7201.75S", "07201.75W"},
      {0.0, "0000.00N", "00000.00E"},
      // 59.999' rounds up into the next degree.
      {10.99999, "1100.00N", "01100.00E"},
      {-0.5, "0030.00S", "00030.00W"},
      {90.0, "9000.00N", "09000.00E"},
      {-179.999999, "", "18000.00W"},
  };
  // Minutes are the fraction times 60, to two places: 49.058333 gives 3.49998, written 03.50. The
  // sign only picks the letter, so -0.5 keeps its S and W although its whole degrees are zero.
  for (const Case& c : cases) {
    // An empty latitude marks a value outside the latitude range, tested as a longitude only.
    if (*c.latitude) {
      EXPECT_EQ(AprsLatitude(c.degrees), c.latitude) << c.degrees;
    }
    EXPECT_EQ(AprsLongitude(c.degrees), c.longitude) << c.degrees;
  }
}

TEST(AprsText, PositionAndObjectReports) {
  AprsPosition p;
  p.latitude = 49.058333;
  p.longitude = -72.029167;
  p.symbolTable = 'S';
  p.symbolCode = '#';
  EXPECT_EQ(PositionReportText(p), "!4903.50NS07201.75W#");
  p.phg = "5132";
  p.comment = "Fill-in digi";
  EXPECT_EQ(PositionReportText(p), "!4903.50NS07201.75W#PHG5132Fill-in digi");
  DateTime utc;
  utc.day = 4;
  utc.hour = 23;
  utc.minute = 7;
  p.phg.clear();
  p.symbolTable = '/';
  p.symbolCode = 'r';
  p.comment = "145.250 MHz";
  EXPECT_EQ(ObjectReportText("REPEATER", utc, p), ";REPEATER *042307z4903.50N/07201.75Wr145.250 MHz");
  // The name field is nine characters wide: REPEATER is padded with one space, and this name of
  // eleven characters is cut to LONGERNAM.
  EXPECT_EQ(ObjectReportText("LONGERNAME1", utc, p).substr(0, 11), ";LONGERNAM*");

  // Moving: course and speed take the place of PHG.
  AprsPosition car;
  car.latitude = 49.058333;
  car.longitude = -72.029167;
  car.symbolCode = '>';
  car.phg = "5132";
  car.moving = true;
  car.courseDegrees = 88;
  car.speedKnots = 36;
  car.comment = "mobile";
  EXPECT_EQ(PositionReportText(car), "!4903.50N/07201.75W>088/036mobile");
  // North as 360 stays 360 and is not turned into 000.
  car.courseDegrees = 360;
  car.speedKnots = 105;
  car.comment.clear();
  EXPECT_EQ(PositionReportText(car), "!4903.50N/07201.75W>360/105");
}

TEST(AprsText, BeaconLines) {
  const ParsedBeacon b = ParseBeacon(
      "channel=B every=10 delay=0.5 via=WIDE1-1,WIDE2-1 lat=49.058333 lon=-72.029167 symbol=S# "
      "phg=5132 object=DIGI comment=Fill-in  digi, 145.250");
  ASSERT_TRUE(b.beacon) << b.error;
  EXPECT_EQ(b.beacon->channel, 2);
  EXPECT_EQ(b.beacon->everyMinutes, 10);
  EXPECT_EQ(b.beacon->delayMinutes, 0.5);
  EXPECT_EQ(b.beacon->via, "WIDE1-1,WIDE2-1");
  EXPECT_EQ(b.beacon->object, "DIGI");
  EXPECT_EQ(b.beacon->position.symbolTable, 'S');
  EXPECT_EQ(b.beacon->position.phg, "5132");
  // The comment runs to the end of the line, so its double space, its comma and the words after
  // them are kept and not read as further fields.
  EXPECT_EQ(b.beacon->position.comment, "Fill-in  digi, 145.250");
  const ParsedBeacon d = ParseBeacon("lat=1 lon=2");
  ASSERT_TRUE(d.beacon);
  EXPECT_EQ(d.beacon->channel, 1);
  EXPECT_EQ(d.beacon->everyMinutes, 30);
  EXPECT_EQ(d.beacon->delayMinutes, 1);
  // Without a symbol field the beacon gets table / and code #.
  EXPECT_EQ(PositionReportText(d.beacon->position), "!0100.00N/00200.00E#");
  const ParsedBeacon g = ParseBeacon("position=gps via=WIDE1-1,WIDE2-1 symbol=/> comment=on the road");
  ASSERT_TRUE(g.beacon) << g.error;
  EXPECT_TRUE(g.beacon->tracker);
  EXPECT_FALSE(d.beacon->tracker);
  EXPECT_EQ(g.beacon->position.symbolCode, '>');

  struct Case {
    const char* text;
    const char* error;
  } const bad[] = {
      {"lat=1", "lat and lon are required"},
      {"lat=91 lon=0", "lat is in degrees from -90 to 90"},
      {"lat=0 lon=-181", "lon is in degrees from -180 to 180"},
      {"lat=x lon=0", "lat is in degrees from -90 to 90"},
      {"lat=0 lon=0 every=0.5", "every is a number of minutes, 1 or more"},
      {"lat=0 lon=0 delay=-1", "delay is a number of minutes, 0 or more"},
      {"lat=0 lon=0 channel=C", "the channel is A or B"},
      {"lat=0 lon=0 via=WIDE1-1,,", "via is a path of up to 8 callsigns, such as WIDE1-1,WIDE2-1"},
      {"lat=0 lon=0 via=A,B,C,D,E,F,G,H,I", "via is a path of up to 8 callsigns, such as WIDE1-1,WIDE2-1"},
      {"lat=0 lon=0 symbol=#", "symbol is the table (/, \\ or an overlay) and the symbol code, such as /#"},
      {"lat=0 lon=0 symbol=x#", "symbol is the table (/, \\ or an overlay) and the symbol code, such as /#"},
      {"lat=0 lon=0 phg=513", "phg is four digits (power, height, gain, direction)"},
      {"lat=0 lon=0 object=TENLETTERS", "an object name is 1 to 9 characters"},
      {"lat=0 lon=0 colour=red", "\"colour\" is not a beacon field"},
      {"lat=0 lon=0 hello", "\"hello\" is not key=value"},
      {"position=here", "position is gps (the tracker's), or leave it out and give lat and lon"},
      {"position=gps object=CAR", "position=gps is the station's own position, not an object's"},
      {"lat=0 lon=0 comment=bell\x07", "the comment is up to 200 printable characters"},
  };
  // A value that is not a number gets the same message as one out of range, as lat=x and lat=91
  // show. Nine digipeaters and an object name of ten letters are each one over the limit.
  for (const Case& c : bad) {
    const ParsedBeacon r = ParseBeacon(c.text);
    EXPECT_FALSE(r.beacon) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace tw
