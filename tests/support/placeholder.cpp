// shared test helpers are added beside this file
