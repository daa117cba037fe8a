// tray program modules are added beside this file
